// The suggest sheet for one item of the drive (a better name, a tidy, What's This?), as far as
// it goes on a computer without an on-device model: where the item lies decides whether it may
// be handled at all, and the start says that the model is not ready, with the reason. Main
// thread only; the panel shows the step.
#pragma once

#include <optional>
#include <string>

namespace drive {
class Preferences;
}

namespace brevanto {
class LanguageModel;
}

namespace brevanto::search {

class SuggestSheetModel {
 public:
  enum class Kind { name, tidy, whats };
  enum class Step { thinking, ask, nothing };

  // `path`: the item, absolute. Whether it is a folder is read now.
  SuggestSheetModel(Kind kind, std::string path);

  // The renderer's sheet for the item "/sample/<name>" showing that nothing came of it.
  static SuggestSheetModel sampleNothing(Kind kind, const std::string& name, std::string title,
                                         std::string message);

  // Why the item may not be handled, or none. Links are resolved first: the request can come
  // from any program on this computer.
  static std::optional<std::string> refusal(const std::string& path, Kind kind,
                                            const std::string& mountPoint);
  // The checks of showing the sheet: a refusal, a summary of a folder, a tidy of a file.
  void checkPlace(const std::string& mountPoint);
  // Decides the first step; acts only while thinking.
  void start(LanguageModel& model, const drive::Preferences& preferences);

  Kind kind() const { return kind_; }
  const std::string& name() const { return name_; }
  bool isFolder() const { return isFolder_; }
  Step step() const { return step_; }
  const std::string& title() const { return title_; }
  const std::string& message() const { return message_; }
  // The footer's privacy note.
  std::string note() const;
  // The thinking step's title.
  std::string thinkingTitle() const;

 private:
  void nothing(std::string title, std::string message);

  Kind kind_;
  std::string path_;
  std::string name_;
  bool isFolder_ = false;
  Step step_ = Step::thinking;
  std::string title_;
  std::string message_;
};

}  // namespace brevanto::search
