/*
 * Builds the sharing controller for the running app and ties it to the app's other parts. The
 * controller reaches them through a set of functions: jobs from other threads are queued to the
 * main thread, and a reported change refreshes the Shared section first, then what sharesTold
 * covers. Most of these functions keep a reference to the app's parts, so the parts must outlive
 * the controller.
 */
#include "Brevanto/sharing/SharingInApp.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>

#include "Brevanto/account/AccountCenter.h"
#include "Brevanto/manager/AppHelpers.h"
#include "Brevanto/panel/FileManager.h"
#include "Brevanto/sharing/RequestPanel.h"
#include "Brevanto/sharing/ShareCenter.h"
#include "Brevanto/sharing/SharePanel.h"
#include "Brevanto/sharing/ShareWiring.h"

namespace brevanto::sharing {

void startSharing(AppParts& p) {
  AppParts& r = p;
  // The home page's card, the sidebar's badge and, when the records changed, the timeline.
  p.sharesTold = [&p, timeline = whenChanged<std::vector<drive::ShareRecord>>(
                          [&p] { return p.share->records(); },
                          [&p] {
                            p.follow.mainWindow();
                            p.follow.activity();
                          })] {
    p.follow.home();
    // p.share stays empty until makeShareCenter returns, and the timeline check reads its records,
    // so a call before that refreshes only the home page.
    if (p.share) timeline();
  };
  if (!p.shareStep) p.shareStep = std::make_shared<QTimer>();
  ShareShellLinks links;
  links.post = [](std::function<void()> job) {
    // From the engine's and the work's threads: queued onto the main thread's event loop.
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(job), Qt::QueuedConnection);
  };
  links.background = [&p](std::function<void()> work) { p.background(std::move(work), [] {}); };
  links.arm = [&p](double seconds, std::function<void()> step) {
    QObject::connect(p.shareStep.get(), &QTimer::timeout, std::move(step));
    p.shareStep->start(static_cast<int>(seconds * 1000));
  };
  links.account = [&p]() -> std::optional<drive::Account> {
    if (!p.account) return std::nullopt;
    return p.account->account();
  };
  links.openFolder = [](const std::filesystem::path& folder) {
    panel::showFolderInFileManager(folder.string());
  };
  links.reveal = [](const std::filesystem::path& item) {
    panel::showItemInFileManager(item.string());
  };
  links.changed = [&p] {
    p.follow.sharedPage();
    if (p.sharesTold) p.sharesTold();
  };
  // The copy must be taken before the next statement, which moves links into the controller.
  p.wired["sharing"] = links;
  r.share = makeShareCenter(p.manager, std::move(links), serviceSite(), appDisplayName());
  r.share->start();
  // Both panels dereference the engine, so it must be set whenever this condition holds.
  if (r.preferences && qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
    r.sharePanel =
        std::make_shared<SharePanel>(*r.engine, r.share, *r.preferences, appDisplayName());
    r.requestPanel =
        std::make_shared<RequestPanel>(*r.engine, r.share, *r.preferences, appDisplayName());
  }
}

}  // namespace brevanto::sharing
