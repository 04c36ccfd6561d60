// The search's services of a normal start, in their launch order: the content index pointed at
// inside.sqlite beside the state folder and started, the picture index started, and the rules
// loaded with their timer, and the suggestion centre started, over the app's one language model
// (the on-device model over llama.cpp in the app). The shell owns one for the app's life. Main
// thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Brevanto/ideas/SuggestAsks.h"
#include "Brevanto/platform/LanguageModel.h"

namespace drive {
class Preferences;
}

namespace brevanto {
class LiveDrive;
}

namespace brevanto::search {

class ContentIndex;
class PictureIndex;
class RulesCenter;
class SuggestCenter;
class MimeKinds;
class PictureReader;

// The indexes' progress as last published (main thread): what the settings window shows.
struct IndexProgress {
  std::int64_t read = 0, readWaiting = 0;
  std::int64_t picturesSeen = 0, picturesWaiting = 0, picturesCloudOnly = 0;
};

class SearchServices {
 public:
  // `preferences` and `drive` must outlive the services; the drive is asked for its folder
  // whenever the indexes, the rules and the suggestions need it. `model` is the app's one
  // language model, which must outlive the services; none: a computer without one (NoModel).
  SearchServices(drive::Preferences& preferences, const LiveDrive& drive,
                 LanguageModel* model = nullptr);
  ~SearchServices();
  SearchServices(const SearchServices&) = delete;
  SearchServices& operator=(const SearchServices&) = delete;

  // Services 9, 10 and 11 of the start, and the suggestion centre's schedule.
  void start();
  // The indexes look in the drive's folder as it is named now: a drive made at set-up gets its
  // name after the start. Then each is told to follow its preferences (ContentIndex::update,
  // PictureIndex::update).
  void updateContent();
  void updatePictures();
  // After each status poll: an index pointed at a folder the drive no longer has (set up,
  // opened from another computer or moved since) is pointed at the drive's folder now.
  void followDrive();

  ContentIndex& content() { return *content_; }
  PictureIndex& pictures() { return *pictures_; }
  RulesCenter& rules() { return *rules_; }
  SuggestCenter& suggestions() { return *suggestions_; }
  // What the suggest sheet's asks read besides the files: kinds and pictures.
  SuggestReaders readers() const;
  // The indexes' last published progress, and who hears of a new one (main thread).
  const IndexProgress& progress() const { return *progress_; }
  std::function<void()> progressChanged;

 private:
  drive::Preferences& preferences_;
  const LiveDrive& drive_;
  std::string stateDir_;
  // Where the picture index was last pointed.
  std::string pictureMount_;
  // Shared with the hand-overs the indexes' threads post, which find it gone after us.
  std::shared_ptr<IndexProgress> progress_ = std::make_shared<IndexProgress>();
  // Kept when no model was given.
  std::unique_ptr<LanguageModel> noModel_;
  LanguageModel* model_;
  std::unique_ptr<ContentIndex> content_;
  std::unique_ptr<PictureIndex> pictures_;
  std::unique_ptr<RulesCenter> rules_;
  std::unique_ptr<MimeKinds> kinds_;
  std::shared_ptr<PictureReader> pictureReader_;
  // The same, each read of a drive's file entering the drive's use.
  std::shared_ptr<PictureReader> drivePictures_;
  std::unique_ptr<SuggestCenter> suggestions_;
};

}  // namespace brevanto::search
