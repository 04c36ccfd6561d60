#include "Brevanto/app/SharingInApp.h"

#include <QCoreApplication>
#include <QTimer>

#include "Brevanto/account/AccountCenter.h"
#include "Brevanto/app/AccountInApp.h"
#include "Brevanto/manager/AppHelpers.h"
#include "Brevanto/panel/FileManager.h"
#include "Brevanto/sharing/RequestPanel.h"
#include "Brevanto/sharing/ShareCenter.h"
#include "Brevanto/sharing/SharePanel.h"
#include "Brevanto/sharing/ShareWiring.h"

namespace brevanto {

SharingInApp::SharingInApp(AppShared& shared, AccountInApp& account)
    : shared_(shared), preferences_(*shared.preferences), step_(std::make_unique<QTimer>()) {
  sharing::ShareShellLinks links;
  links.post = [](std::function<void()> job) {
    // From the engine's and the work's threads: queued onto the main thread's event loop.
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(job), Qt::QueuedConnection);
  };
  links.background = [&shared](std::function<void()> work) {
    shared.background(std::move(work), [] {});
  };
  QTimer* step = step_.get();
  links.arm = [step](double seconds, std::function<void()> then) {
    QObject::connect(step, &QTimer::timeout, std::move(then));
    step->start(static_cast<int>(seconds * 1000));
  };
  AccountCenter& center = account.account();
  links.account = [&center]() -> std::optional<drive::Account> { return center.account(); };
  links.openFolder = [](const std::filesystem::path& folder) {
    panel::showFolderInFileManager(folder.string());
  };
  links.reveal = [](const std::filesystem::path& item) {
    panel::showItemInFileManager(item.string());
  };
  links.changed = [this] { changed_.tell(); };
  center_ =
      sharing::makeShareCenter(shared.manager, std::move(links), serviceSite(), appDisplayName());
  center_->start();
}

SharingInApp::~SharingInApp() = default;

void SharingInApp::makeWindows() {
  sharePanel_ = std::make_unique<sharing::SharePanel>(shared_.engine, center_, preferences_,
                                                      appDisplayName());
  requestPanel_ = std::make_unique<sharing::RequestPanel>(shared_.engine, center_, preferences_,
                                                          appDisplayName());
}

void SharingInApp::ownUrlActions(DriveManager::UrlOwners& owners) {
  // "Share…" from the file manager, while links are offered.
  owners.share = [this](const std::filesystem::path& item) {
    if (sharePanel_ && passwordLinksOn(preferences_)) sharePanel_->present(item);
  };
}

}  // namespace brevanto
