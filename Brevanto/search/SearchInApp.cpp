/*
 * Joins the search parts to the running app: services first, then the windows, the settings' calls
 * and the global shortcut. startSearch() must come before makeSearchWindows(), which does nothing
 * without the services. The callbacks hold a reference to AppParts and read its members when they
 * run, so it has to outlive them all.
 */
#include "Brevanto/search/SearchInApp.h"

#include <syslog.h>

#include <QCoreApplication>
#include <QTimer>

#include "Brevanto/mainwindow/Hotkey.h"
#include "Brevanto/mainwindow/SearchShortcut.h"
#include "Brevanto/mainwindow/X11KeyGrabber.h"
#include "Brevanto/manager/AppHelpers.h"
#include "Brevanto/manager/DriveManager.h"
#include "Brevanto/search/SearchPanel.h"
#include "Brevanto/search/RulesCenter.h"
#include "Brevanto/search/SearchServices.h"
#include "Brevanto/search/SuggestCenter.h"
#include "Brevanto/search/SuggestPanel.h"
#include "Brevanto/suggest/DeviceModel.h"
#include "DriveCore/platform/Preferences.h"

namespace brevanto::search {

void startSearch(AppParts& p) {
  std::error_code error;
  // The error_code form doesn't throw; if the link can't be read, the path is empty and the start
  // goes on.
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  p.search = std::make_shared<SearchServices>(
      *p.preferences, p.manager.stateDir().string(), p.manager.mountPoint().string(),
      [&p] { return p.manager.mounted(); },
      std::make_unique<suggest::DeviceModel>(
          suggest::DeviceModel::standard(p.manager.places(), program)));
  // The indexes' progress shows in the settings window as it comes.
  p.search->progressChanged = [&p] { p.follow.settings(); };
  // Started after progressChanged is set, so progress reported right from the start already finds
  // its callback.
  p.search->start();
  // The Suggestions badge follows the ideas' count.
  p.search->suggestions().observe(whenChanged<std::size_t>(
      [&p] { return p.search->suggestions().count(); }, [&p] { p.follow.mainWindow(); }));
}

void makeSearchWindows(AppParts& p) {
  if (!p.search) return;
  // These are plain pointers into p.preferences and p.search, so both must stay in place as long
  // as the panel uses them.
  SearchModel::Services services;
  services.preferences = p.preferences.get();
  services.content = &p.search->content();
  services.pictures = &p.search->pictures();
  services.model = &p.search->model();
  services.stateDir = p.manager.stateDir().string();
  p.searchPanel = std::make_shared<SearchPanel>(*p.engine, std::move(services), appDisplayName(),
                                                p.manager.mountPoint().string());
  p.suggestPanel = std::make_shared<SuggestPanel>(*p.engine, p.search->model(), *p.preferences,
                                                  p.manager.mountPoint().string());
  p.suggestPanel->connect(&p.search->suggestions(), &p.search->rules(), p.search->readers());
}

SmartFeatureCalls smartFeatureCalls(AppParts& p) {
  // Without the services the calls come back unset, so a caller has to test each before using it.
  SmartFeatureCalls calls;
  if (!p.search) return calls;
  calls.contentIndexUpdate = [&p] { p.search->updateContent(p.manager.mountPoint().string()); };
  calls.pictureIndexUpdate = [&p] { p.search->updatePictures(p.manager.mountPoint().string()); };
  calls.rulesSetEnabled = [&p](bool on) {
    // Stored before rearm(), so that a rearm reading the setting sees the new value.
    p.preferences->setBool("aiRules", on);
    p.search->rules().rearm();
  };
  return calls;
}

// An app without search services answers as a device that can't run the model, the same case
// modelUnavailableReason() puts into words.
ModelAvailability modelAvailability(AppParts& p) {
  return p.search ? p.search->model().availability() : ModelAvailability::deviceNotEligible;
}

std::optional<std::string> modelUnavailableReason(AppParts& p) {
  if (!p.search) return unavailableSentence(ModelAvailability::deviceNotEligible);
  // The qualifier picks the function that takes a model; this one shares its name but takes
  // AppParts.
  return brevanto::modelUnavailableReason(p.search->model());
}

void startHotkey(AppParts& p) {
  AppParts& r = p;
  // A second call does nothing, so the shortcut isn't set up twice.
  if (!r.preferences || r.hotkey) return;
  r.grabber = std::make_unique<mainwindow::X11KeyGrabber>();
  // Tasks are queued on the application object, so they run later from its event loop, in its
  // thread, and not inside the caller.
  r.hotkey = std::make_unique<mainwindow::Hotkey>(*r.grabber, [](std::function<void()> task) {
    QTimer::singleShot(0, QCoreApplication::instance(), std::move(task));
  });
  // The panel is looked up at each press, so the shortcut may be started before the panel exists;
  // until then a press does nothing.
  r.hotkey->action = [&p] {
    if (p.searchPanel) p.searchPanel->toggle();
  };
  const mainwindow::SearchShortcut saved = mainwindow::savedShortcut(*r.preferences);
  // A failed registration is only logged and the hotkey object is kept, so a later call still
  // returns early at the top.
  const bool registered = r.hotkey->registerShortcut(saved);
  syslog(LOG_INFO, "search shortcut %s: %s", mainwindow::rawValue(saved).c_str(),
         registered ? "registered" : "not registered");
  if (!r.hotkey->available()) syslog(LOG_INFO, "search shortcut: this desktop has no global keys");
}

}  // namespace brevanto::search
