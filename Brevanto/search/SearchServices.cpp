/*
 * Builds the parts behind the smart features (language model, content index, picture index, rules
 * and suggestions) and hands each the preferences, paths and callbacks it needs. The indexes
 * report progress through tasks queued to the main thread, which write into one shared record and
 * then call progressChanged. Construction only wires the parts; start() sets them going, and the
 * update calls later follow a renamed drive folder.
 */
#include "Brevanto/search/SearchServices.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <filesystem>

#include "Brevanto/platform/LanguageModel.h"
#include "Brevanto/search/ContentIndex.h"
#include "Brevanto/search/MimeKinds.h"
#include "Brevanto/search/PictureIndex.h"
#include "Brevanto/search/QtPictureReader.h"
#include "Brevanto/search/RulesCenter.h"
#include "Brevanto/search/SuggestCenter.h"

namespace brevanto::search {

SearchServices::SearchServices(drive::Preferences& preferences, std::string stateDir,
                               std::string mountPoint, std::function<bool()> mounted,
                               std::unique_ptr<LanguageModel> model)
    : preferences_(preferences),
      stateDir_(std::move(stateDir)),
      mountPoint_(std::move(mountPoint)),
      model_(model ? std::move(model) : std::make_unique<NoModel>()) {
  // The indexes publish on their work queues; the value is taken on the main thread.
  auto toMain = [this](std::function<void(IndexProgress&)> apply) {
    // A queued task can run after this object is gone. The lock fails then, and it has to come
    // before progressChanged, which is reached through this.
    std::weak_ptr<IndexProgress> progress = progress_;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [this, progress, apply = std::move(apply)] {
          const auto held = progress.lock();
          if (!held) return;
          apply(*held);
          if (progressChanged) progressChanged();
        },
        Qt::QueuedConnection);
  };
  ContentIndex::Services inside;
  inside.preferences = &preferences_;
  inside.publish = [toMain](const InsideStatus& status) {
    // The status is captured by value, since the task runs after the publishing call has returned.
    toMain([status](IndexProgress& p) {
      p.read = status.read;
      p.readWaiting = status.waiting;
    });
  };
  content_ = std::make_unique<ContentIndex>(std::move(inside));
  PictureIndex::Services pictures;
  pictures.preferences = &preferences_;
  pictureReader_ = std::make_shared<QtPictureReader>();
  pictures.reader = pictureReader_;
  pictures.publish = [toMain](const PictureStatus& status) {
    toMain([status](IndexProgress& p) {
      p.picturesSeen = status.seen;
      p.picturesWaiting = status.waiting;
      p.picturesCloudOnly = status.cloudOnly;
    });
  };
  pictures_ = std::make_unique<PictureIndex>(std::move(pictures));
  RulesCenter::Services rules;
  rules.preferences = &preferences_;
  // Copied here because the suggestions need it too; the move further down is its last use.
  rules.mounted = mounted;
  rules.mountPoint = mountPoint_;
  rules.stateDir = stateDir_;
  rules_ = std::make_unique<RulesCenter>(std::move(rules));
  kinds_ = std::make_unique<MimeKinds>();
  SuggestCenter::Services suggest;
  suggest.preferences = &preferences_;
  suggest.model = model_.get();
  suggest.readers = {kinds_.get(), pictureReader_.get()};
  suggest.mounted = std::move(mounted);
  suggest.mountPoint = mountPoint_;
  suggest.stateDir = stateDir_;
  suggest.toMain = [](std::function<void()> task) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
  };
  suggestions_ = std::make_unique<SuggestCenter>(std::move(suggest));
}

SearchServices::~SearchServices() {
  // The centre's worker ends first: it reads the model and the picture reader.
  suggestions_.reset();
}

void SearchServices::start() {
  const std::filesystem::path state(stateDir_);
  // The content index lies beside the state folder, the catalog inside it: /a/state gives
  // /a/inside.sqlite and /a/state/catalog.sqlite. A trailing slash on stateDir_ would make
  // parent_path() the state folder itself.
  content_->configure({(state.parent_path() / "inside.sqlite").string(),
                       (state / "catalog.sqlite").string(), mountPoint_, std::nullopt});
  // What earlier runs read counts at once, before this run's first pass (or with the drive
  // away, when no pass runs).
  progress_->read = content_->countRead();
  content_->update();
  // Remembered so that updatePictures() can tell a renamed folder from a mere change of
  // preference.
  pictureMount_ = mountPoint_;
  pictures_->start(stateDir_, std::nullopt, mountPoint_);
  rules_->load();
  suggestions_->start();
}

}  // namespace brevanto::search

namespace brevanto::search {

// Hands out bare pointers, so the result must not be used after this object is gone.
SuggestReaders SearchServices::readers() const { return {kinds_.get(), pictureReader_.get()}; }

void SearchServices::updateContent(const std::string& mountPoint) {
  // Starts from the present configuration, so a new folder changes the mount alone and the
  // database paths stay. The update below runs either way, because the preference may have changed
  // while the folder didn't.
  ContentIndex::Config config = content_->config();
  if (config.mount != mountPoint) {
    config.mount = mountPoint;
    content_->configure(std::move(config));
  }
  content_->update();
}

void SearchServices::updatePictures(const std::string& mountPoint) {
  // With the folder unchanged, an update is enough to follow the preference.
  if (pictureMount_ == mountPoint) return pictures_->update();
  pictureMount_ = mountPoint;
  // Starting again points it at the folder, then applies the preference.
  pictures_->start(stateDir_, std::nullopt, mountPoint);
}

}  // namespace brevanto::search
