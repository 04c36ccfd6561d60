#include "Brevanto/app/SearchServices.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <filesystem>

#include "Brevanto/ideas/SuggestCenter.h"
#include "Brevanto/manager/DriveUse.h"
#include "Brevanto/manager/LiveDrive.h"
#include "Brevanto/platform/LanguageModel.h"
#include "Brevanto/rules/RulesCenter.h"
#include "Brevanto/search/ContentIndex.h"
#include "Brevanto/search/MimeKinds.h"
#include "Brevanto/search/PictureIndex.h"
#include "Brevanto/search/QtPictureReader.h"

namespace brevanto::search {

namespace {

// The picture reader as the drive's files are read with it: each read enters the drive's use,
// so that an eject waits for it, and none begins while the drive is going.
class DrivePictures : public PictureReader {
 public:
  DrivePictures(std::shared_ptr<PictureReader> reader, DriveUse& use)
      : reader_(std::move(reader)), use_(use) {}
  std::optional<Picture> read(const std::string& path) override {
    const auto hold = use_.enter();
    if (!hold) return std::nullopt;
    return reader_->read(path);
  }
  std::vector<Found> readLines(const GreyPicture& picture) const override {
    return reader_->readLines(picture);
  }

 private:
  std::shared_ptr<PictureReader> reader_;
  DriveUse& use_;
};

}  // namespace

SearchServices::SearchServices(drive::Preferences& preferences, const LiveDrive& drive,
                               LanguageModel* model)
    : preferences_(preferences),
      drive_(drive),
      stateDir_(drive.stateDir().string()),
      noModel_(model ? nullptr : std::make_unique<NoModel>()),
      model_(model ? model : noModel_.get()) {
  // The indexes publish on their work queues; the value is taken on the main thread.
  auto toMain = [this](std::function<void(IndexProgress&)> apply) {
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
  // The one picture reader reads the pictures and the scanned pages of PDFs; it keeps no
  // state, so both indexes' queues may use it at once.
  pictureReader_ = std::make_shared<QtPictureReader>();
  drivePictures_ = std::make_shared<DrivePictures>(pictureReader_, drive.use());
  ContentIndex::Services inside;
  inside.preferences = &preferences_;
  // A document's scanned pages are read under its own hold, by the plain reader.
  inside.read = [pictures = pictureReader_, &use = drive.use()](const std::string& path) {
    const auto hold = use.enter();
    if (!hold) return TextResult::unavailable();
    return readTextWithPictures(path, *pictures);
  };
  inside.publish = [toMain](const InsideStatus& status) {
    toMain([status](IndexProgress& p) {
      p.read = status.read;
      p.readWaiting = status.waiting;
    });
  };
  content_ = std::make_unique<ContentIndex>(std::move(inside));
  PictureIndex::Services pictures;
  pictures.preferences = &preferences_;
  pictures.reader = drivePictures_;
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
  const auto mounted = [&drive] { return drive.mounted(); };
  const auto mountPoint = [&drive] { return drive.mountPoint().string(); };
  rules.mounted = mounted;
  rules.mountPoint = mountPoint;
  rules.stateDir = stateDir_;
  rules_ = std::make_unique<RulesCenter>(std::move(rules));
  kinds_ = std::make_unique<MimeKinds>();
  SuggestCenter::Services suggest;
  suggest.preferences = &preferences_;
  suggest.model = model_;
  suggest.readers = readers();
  suggest.mounted = mounted;
  suggest.mountPoint = mountPoint;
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
  const std::string mountPoint = drive_.mountPoint().string();
  content_->configure({(state.parent_path() / "inside.sqlite").string(),
                       (state / "catalog.sqlite").string(), mountPoint, std::nullopt});
  // What earlier runs read counts at once, before this run's first pass (or with the drive
  // away, when no pass runs).
  progress_->read = content_->countRead();
  content_->update();
  pictureMount_ = mountPoint;
  pictures_->start(stateDir_, std::nullopt, mountPoint);
  rules_->load();
  suggestions_->start();
}

}  // namespace brevanto::search

namespace brevanto::search {

SuggestReaders SearchServices::readers() const { return {kinds_.get(), drivePictures_.get()}; }

void SearchServices::updateContent() {
  const std::string mountPoint = drive_.mountPoint().string();
  ContentIndex::Config config = content_->config();
  if (config.mount != mountPoint) {
    config.mount = mountPoint;
    content_->configure(std::move(config));
  }
  content_->update();
}

void SearchServices::updatePictures() {
  const std::string mountPoint = drive_.mountPoint().string();
  if (pictureMount_ == mountPoint) return pictures_->update();
  pictureMount_ = mountPoint;
  // Starting again points it at the folder, then applies the preference.
  pictures_->start(stateDir_, std::nullopt, mountPoint);
}

void SearchServices::followDrive() {
  const std::string mountPoint = drive_.mountPoint().string();
  if (content_->config().mount != mountPoint) updateContent();
  if (pictureMount_ != mountPoint) updatePictures();
}

}  // namespace brevanto::search
