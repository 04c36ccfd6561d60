// The earlier-versions window's model for one file of the drive: the file as it is now and the
// copies Recently Deleted keeps of it, newest first; a picture of the chosen line; restoring a
// version in the file's place or putting it back beside it as a copy; the time texts of the
// list. Listing and the file work run on a background thread and are applied on the main
// thread through `post`; only the latest picture request is applied. Before acting it checks
// again that the file and the version really lie where they should, links resolved. Plain C++;
// every member belongs to the main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DriveCore/files/EarlierVersion.h"

namespace brevanto {

class VersionsModel : public std::enable_shared_from_this<VersionsModel> {
 public:
  using Date = std::chrono::system_clock::time_point;
  using Task = std::function<void()>;

  struct Row {
    std::string id;  // "now", or the version's path
    Date saved;
    std::uint64_t size = 0;
    std::optional<drive::EarlierVersion> version;
    friend bool operator==(const Row&, const Row&) = default;
  };

  struct Links {
    // Runs a task on the main thread later; runs a task on another thread.
    std::function<void(Task)> post;
    std::function<void(Task)> background;
    // Told after every change of what the window shows.
    std::function<void()> changed;
    // A picture of the file, any thread: a source the view can draw, or none.
    std::function<std::optional<std::string>(const std::string& path)> picture;
    // The file's kind icon, main thread: the picture when none could be made.
    std::function<std::string(const std::string& path)> icon;
    // Shows a file selected in the file manager.
    std::function<void(const std::string& path)> reveal;
    // Whether the drive's store holds the file's content; none: the volume's attribute.
    std::function<bool(const std::string& path)> stored;
    std::function<Date()> now;
  };

  // `file` and `drive` as the window resolved them.
  static std::shared_ptr<VersionsModel> make(std::string file, std::string drive, bool sample,
                                             Links links);
  // The renderer's made-up file: a now line and, with versions, four earlier ones.
  static std::shared_ptr<VersionsModel> sample(std::size_t chosen, bool withVersions, Links links);

  // Why the window lists nothing for the path, or none. The path is made absolute and normal
  // and its links resolved before any test, so neither ".." nor a link leads outside the drive
  // or into its trash. `resolved` gets the path to work on.
  static std::optional<std::string> refusal(const std::string& file, const std::string& drive,
                                            std::string* resolved = nullptr);
  // The path made absolute and normal, then its links resolved (a missing tail kept as it is).
  static std::string resolvedPath(const std::string& path);
  // The volume's answer "yes" for the stored attribute of the path.
  static bool storedInDrive(const std::string& path);

  void load(std::optional<std::string> selecting);
  // Lists again while the window is open, so that a save, a restore or another computer's
  // change shows without reopening it. Applies only a list that differs, keeping the choice,
  // the problem and the picture of a line that did not change. Nothing while an action runs,
  // before the first load or when the window shows why it lists nothing.
  void refresh();
  void choose(const Row& row);
  void look();
  void restore();
  void putBackAsCopy();

  std::string whenText(Date date) const;
  std::optional<std::string> agoText(const Row& row) const;

  const std::string& file() const { return file_; }
  const std::string& drive() const { return drive_; }
  bool isSample() const { return sample_; }
  const std::vector<Row>& rows() const { return rows_; }
  const std::string& chosen() const { return chosen_; }
  const Row* chosenRow() const;
  const Row* nowRow() const;
  bool hasEarlier() const;
  const std::optional<std::string>& picture() const { return picture_; }
  bool looking() const { return looking_; }
  bool busy() const { return busy_; }
  const std::optional<std::string>& problem() const { return problem_; }
  const std::optional<std::string>& said() const { return said_; }
  const std::optional<std::string>& nothing() const { return nothing_; }
  void setNothing(std::optional<std::string> nothing) { nothing_ = std::move(nothing); }
  Date today() const { return today_; }
  // A load has been applied (a window whose load found nothing shows its own empty state).
  bool loaded() const { return loaded_; }
  // The renderer's failed state of a sample.
  void showFailure(std::string sentence) { problem_ = std::move(sentence); }

 private:
  VersionsModel(std::string file, std::string drive, bool sample, Links links);
  void perform(bool restoring);
  // A load whose applied list shows `problemAfter` (none clears the problem).
  void reload(std::optional<std::string> selecting, std::optional<std::string> problemAfter,
              bool quiet = false);
  void tell() const;
  Date now() const;

  std::string file_;
  std::string drive_;
  bool sample_ = false;
  Links links_;
  Date today_;
  std::vector<Row> rows_;
  std::string chosen_ = "now";
  std::optional<std::string> picture_;
  bool looking_ = false;
  bool busy_ = false;
  std::optional<std::string> problem_;
  std::optional<std::string> said_;
  std::optional<std::string> nothing_;
  int lookID_ = 0;
  bool loaded_ = false;
};

}  // namespace brevanto
