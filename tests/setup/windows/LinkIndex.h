// The members of each set of links that the app's wiring hands a model, by name, so a check can
// say which link the running app left empty. fieldCount() counts an aggregate's members: a link
// added to a struct and not named here fails the check instead of going unseen.
#pragma once

#include <cstddef>
#include <string>
#include <type_traits>
#include <vector>

#include "Brevanto/account/AccountPaneModel.h"
#include "Brevanto/home/HomeAdapter.h"
#include "Brevanto/mainwindow/MainWindowModel.h"
#include "Brevanto/manager/DriveManager.h"
#include "Brevanto/panel/PanelAdapter.h"
#include "Brevanto/people/views/PeopleServices.h"
#include "Brevanto/settings/SettingsModel.h"
#include "Brevanto/setup/SetupModel.h"
#include "Brevanto/sharing/ShareWiring.h"
#include "Brevanto/sharing/SharedSectionModel.h"
#include "Brevanto/space/SpaceCenter.h"

namespace setup_windows {

// Converts to any member's type; only ever named in unevaluated aggregate initializations.
struct AnyField {
  // Declared without a body, which is enough because it is never called: the compiler only asks
  // whether the conversion would be allowed. T is deduced from the member being initialized.
  template <typename T>
  operator T() const;
};

// The number of members of the aggregate T: the most initializers it takes.
template <typename T, typename... Fields>
constexpr std::size_t fieldCount() {
  // Tries one more initializer than the last round and stops when the braces no longer accept it.
  // For two members, one and two initializers are accepted and three are not, so the answer is 2.
  // A nested set of links takes a single initializer and counts as one.
  if constexpr (requires { T{Fields{}..., AnyField{}}; })
    return fieldCount<T, Fields..., AnyField>();
  else
    return sizeof...(Fields);
}

// The overloads of eachMember are chosen by the type of the set and hand each member they name to
// `f` with its name. namedMembers and emptyLinks both rest on them, so a set needs an overload
// here before either can take it.
template <typename F>
void eachMember(const brevanto::DriveManager::UrlOwners& l, F&& f) {
  // The commas between the calls are operators, so the calls run from left to right and the names
  // come out in the written order.
  f("showSettings", l.showSettings), f("showMainWindow", l.showMainWindow);
  f("showShared", l.showShared), f("tray", l.tray), f("search", l.search);
  f("bringBack", l.bringBack), f("share", l.share), f("shareWith", l.shareWith);
  f("versions", l.versions), f("suggestName", l.suggestName), f("tidy", l.tidy);
  f("whats", l.whats), f("confirmKeep", l.confirmKeep), f("later", l.later);
}

// A member that is a plain value belongs in such a list as well: namedMembers has to reach the
// same number as fieldCount, and emptyLinks sorts the values out later.
template <typename F>
void eachMember(const brevanto::SetupModel::Links& l, F&& f) {
  f("background", l.background), f("site", l.site), f("usedBytes", l.usedBytes);
  f("useStorage", l.useStorage), f("testBucket", l.testBucket), f("showFolder", l.showFolder);
  f("openWindow", l.openWindow), f("showSection", l.showSection);
  f("closeWindow", l.closeWindow), f("openAddress", l.openAddress);
  f("preferences", l.preferences);
  f("contentIndexUpdate", l.contentIndexUpdate), f("pictureIndexUpdate", l.pictureIndexUpdate);
  f("setRulesEnabled", l.setRulesEnabled), f("modelAvailability", l.modelAvailability);
  f("loginItem", l.loginItem), f("notificationsAvailable", l.notificationsAvailable);
  f("startAsking", l.startAsking), f("cancelAsking", l.cancelAsking);
  f("signInStarts", l.signInStarts), f("commandRun", l.commandRun), f("aiOff", l.aiOff);
  f("log", l.log), f("keysInFile", l.keysInFile);
}

// Nothing ties a string to the member beside it, so a renamed member needs its string changed by
// hand, or emptyLinks names the wrong link.
template <typename F>
void eachMember(const brevanto::mainwindow::MainWindowModel::Links& l, F&& f) {
  f("postWantsSignIn", l.postWantsSignIn), f("showAccountSettings", l.showAccountSettings);
  f("openSettings", l.openSettings), f("showSearch", l.showSearch);
  f("openDriveFolder", l.openDriveFolder), f("takeSharedWish", l.takeSharedWish);
}

template <typename F>
void eachMember(const brevanto::home::HomeAdapter::Links& l, F&& f) {
  f("facts", l.facts), f("now", l.now), f("go", l.go), f("makeRoom", l.makeRoom);
  f("signIn", l.signIn), f("appeared", l.appeared), f("zone", l.zone);
}

// "facts" is also a name in the home links above. Names without a prefix are told apart only by
// the set that was passed in.
template <typename F>
void eachMember(const brevanto::sharing::SharedSectionModel::Seams& l, F&& f) {
  f("facts", l.facts), f("copy", l.copy), f("openLink", l.openLink), f("choose", l.choose);
  f("changed", l.changed);
}

// The tabs of the settings carry a prefix because emptyLinks puts their names into one list with
// those of SettingsLinks and adds nothing of its own to say where a name came from.
template <typename F>
void eachMember(const brevanto::settings::GeneralTab::Links& l, F&& f) {
  f("general.opensAtLogin", l.opensAtLogin), f("general.setOpensAtLogin", l.setOpensAtLogin);
  f("general.registerShortcut", l.registerShortcut);
  f("general.shortcutsAvailable", l.shortcutsAvailable);
  f("general.contentIndexUpdate", l.contentIndexUpdate), f("general.inside", l.inside);
  f("general.uploadSpeed", l.uploadSpeed), f("general.setUploadSpeed", l.setUploadSpeed);
  f("general.updates", l.updates), f("general.checkForUpdates", l.checkForUpdates);
}

// Four calls for four members: a fifth member added to the struct alone would make fieldCount give
// 5 while namedMembers stays at 4.
template <typename F>
void eachMember(const brevanto::settings::SuggestionsTab::Links& l, F&& f) {
  f("suggestions.pictureIndexUpdate", l.pictureIndexUpdate);
  f("suggestions.suggestSwitchesChanged", l.suggestSwitchesChanged);
  f("suggestions.rulesSetEnabled", l.rulesSetEnabled), f("suggestions.pictures", l.pictures);
}

// mountPoint is a link of this tab and of the storage tab; the prefix keeps the two apart in the
// settings' list.
template <typename F>
void eachMember(const brevanto::settings::SharingTab::Links& l, F&& f) {
  f("sharing.passwordLinksOn", l.passwordLinksOn), f("sharing.people", l.people);
  f("sharing.alwaysAsk", l.alwaysAsk), f("sharing.setAlwaysAsk", l.setAlwaysAsk);
  f("sharing.forget", l.forget), f("sharing.mountPoint", l.mountPoint);
}

// Reading and setting the cache budget are separate links, so one can be reported empty while the
// other is set.
template <typename F>
void eachMember(const brevanto::settings::StorageTab::Links& l, F&& f) {
  f("storage.config", l.config), f("storage.status", l.status);
  f("storage.keptItems", l.keptItems), f("storage.mounted", l.mounted);
  f("storage.mountPoint", l.mountPoint), f("storage.cacheBudgetGB", l.cacheBudgetGB);
  f("storage.setCacheBudget", l.setCacheBudget), f("storage.keep", l.keep);
  f("storage.keepChosen", l.keepChosen), f("storage.setMessage", l.setMessage);
}

// Even a short set needs its own overload: without one, emptyLinks would not see it as nested and
// would pass over its links in silence.
template <typename F>
void eachMember(const brevanto::settings::SecurityTab::Links& l, F&& f) {
  f("security.keyInFile", l.keyInFile), f("security.openRecovery", l.openRecovery);
}

// The five tabs are handed over whole, and each counts as one member here. Their own members are
// therefore not covered by this set's count; each tab has to be counted by itself.
template <typename F>
void eachMember(const brevanto::settings::SettingsLinks& l, F&& f) {
  f("appName", l.appName), f("commandRun", l.commandRun), f("preferences", l.preferences);
  f("account", l.account), f("modelUnavailableReason", l.modelUnavailableReason);
  f("general", l.general), f("suggestions", l.suggestions), f("sharing", l.sharing);
  f("storage", l.storage), f("security", l.security), f("changed", l.changed);
}

// Links are only looked at on this path, never called, so going through a set has no effect on the
// running app.
template <typename F>
void eachMember(const brevanto::AccountPaneModel::Surroundings& l, F&& f) {
  f("config", l.config), f("mounted", l.mounted), f("isMoving", l.isMoving);
  f("showMoveSheet", l.showMoveSheet), f("follow", l.follow), f("wantsSignIn", l.wantsSignIn);
  f("post", l.post), f("appName", l.appName), f("keysInFile", l.keysInFile);
}

// With the twenty links named here, fieldCount accepts twenty initializers and stops at the
// twenty-first, one level of template recursion for each.
template <typename F>
void eachMember(const brevanto::panel::PanelLinks& l, F&& f) {
  f("state", l.state), f("openWindow", l.openWindow), f("openMainWindow", l.openMainWindow);
  f("showSearch", l.showSearch), f("checkForUpdates", l.checkForUpdates), f("quit", l.quit);
  f("beginMount", l.beginMount), f("mountedNow", l.mountedNow), f("eject", l.eject);
  f("reveal", l.reveal), f("openFolder", l.openFolder), f("mountPoint", l.mountPoint);
  f("setMessage", l.setMessage), f("confirmEmpty", l.confirmEmpty), f("measure", l.measure);
  f("openApprovalSettings", l.openApprovalSettings), f("keepOriginal", l.keepOriginal);
  f("removeOriginals", l.removeOriginals), f("appeared", l.appeared), f("changed", l.changed);
}

// A member that is a string or a path has no conversion to bool, so emptyLinks does not report it
// even when it is empty.
template <typename F>
void eachMember(const brevanto::SpaceCenter::Links& l, F&& f) {
  f("home", l.home), f("appName", l.appName), f("mountPoint", l.mountPoint);
  f("stateDir", l.stateDir), f("mounted", l.mounted), f("hasDrive", l.hasDrive);
  f("isCommandRun", l.isCommandRun), f("refreshStatus", l.refreshStatus);
  f("roomLeft", l.roomLeft), f("volumeName", l.volumeName), f("reveal", l.reveal);
  f("openBackupSettings", l.openBackupSettings), f("apps", l.apps);
}

template <typename F>
void eachMember(const brevanto::sharing::ShareShellLinks& l, F&& f) {
  f("post", l.post), f("background", l.background), f("arm", l.arm), f("account", l.account);
  f("openFolder", l.openFolder), f("reveal", l.reveal), f("changed", l.changed);
}

// The prefix is the name of the member that holds this set in PeopleServices::Links.
template <typename F>
void eachMember(const brevanto::PeopleServices::Sharing& l, F&& f) {
  f("sharing.engine", l.engine), f("sharing.start", l.start), f("sharing.problem", l.problem);
  f("sharing.itemFor", l.itemFor), f("sharing.recordsChanged", l.recordsChanged);
}

// Both this set and the nested one have an engine: "engine" is the one here, "sharing.engine" the
// one inside.
template <typename F>
void eachMember(const brevanto::PeopleServices::Links& l, F&& f) {
  f("manager", l.manager), f("account", l.account), f("secrets", l.secrets);
  f("engine", l.engine), f("notifier", l.notifier), f("background", l.background);
  f("site", l.site), f("appDisplayName", l.appDisplayName), f("sharing", l.sharing);
}

template <typename T>
std::size_t namedMembers() {
  std::size_t named = 0;
  // A default-made set will do, since only the calls are counted and the values are ignored. T
  // must therefore be constructible from empty braces.
  eachMember(T{}, [&](const char*, const auto&) { ++named; });
  return named;
}

// The names of the links (callables and pointers; not the values such as names and switches)
// that `links` leaves empty, nested sets of links included.
template <typename T>
std::vector<std::string> emptyLinks(const T& links) {
  std::vector<std::string> empty;
  // The lambda is compiled once for each member type, so the branches below are chosen by type
  // while compiling, and only the emptiness is tested at run time.
  eachMember(links, [&](const char* name, const auto& member) {
    using Member = std::decay_t<decltype(member)>;
    // Holds for a member that has an eachMember overload of its own, which is how a nested set is
    // recognized.
    if constexpr (requires { eachMember(member, [](const char*, const auto&) {}); }) {
      // The inner names are added as they are, so an empty link of the general tab appears as
      // "general.updates" at that tab's place in the order.
      for (std::string inner : emptyLinks(member)) empty.push_back(inner);
    } else if constexpr (!std::is_same_v<Member, bool> &&
                         requires { static_cast<bool>(member); }) {
      // An unset std::function and a null pointer both convert to false. A bool never gets here,
      // or a switch that is merely off would count as a missing link.
      if (!static_cast<bool>(member)) empty.push_back(name);
    }
  });
  return empty;
}

}  // namespace setup_windows
