/*
 * Draws the General page and carries out what the user does on it. The constructor loads the saved
 * shortcut and switches into fields; page() shows those fields, but asks the links afresh for the
 * upload speed and the reading counts. Actions arrive by row id through setSwitch, choose and
 * press, which answer false for an id that is not theirs, an index outside the list or a switch
 * that cannot be changed now. No action announces a change, so new state shows when page() is next
 * called.
 */
#include "Brevanto/settings/GeneralTab.h"

#include "DriveCore/platform/Preferences.h"

namespace brevanto::settings {

using mainwindow::SearchShortcut;

// With no preferences the fields keep the header's defaults: controlAltSpace for the shortcut and
// the three search switches off. A key that was never saved also reads as off.
GeneralTab::GeneralTab(const TabBasics& basics, Links links)
    : basics_(basics), links_(std::move(links)) {
  if (links_.opensAtLogin) opensAtLogin_ = links_.opensAtLogin();
  if (drive::Preferences* p = basics_.preferences) {
    shortcut_ = mainwindow::savedShortcut(*p);
    plainEnglish_ = p->getBool("aiEnabled", false);
    searchInside_ = p->getBool("searchInsideFiles", false);
    suggestions_ = p->getBool("smartSuggestions", false);
  }
  // An empty link counts as available; only a link that answers false sets this. The comparison
  // below needs shortcut_ already loaded: a refusal counts only if it was for the shortcut now
  // saved, and an empty answer equals no shortcut, so it leaves shortcutTaken_ false.
  shortcutUnavailable_ = links_.shortcutsAvailable && !links_.shortcutsAvailable();
  // A shortcut refused at the start is said as soon as the window shows it.
  shortcutTaken_ = links_.shortcutRefused && links_.shortcutRefused() == shortcut_;
}

// The first case that fits wins: no global shortcuts at all, then a combination that is taken,
// then shortcut off, then the ordinary description. The order matters because shortcutTaken_ can
// be set while shortcuts are unavailable, and then naming a different combination would help
// nobody.
std::string GeneralTab::shortcutCaption() const {
  // Without a tray icon there is no panel: the main window's search field is the way in.
  const bool tray = !links_.trayShown || links_.trayShown();
  const std::string stillThere =
      tray ? "Search is still in the tray panel." : "Search is still in the main window.";
  if (shortcutUnavailable_)
    return "Global shortcuts are not available under Wayland. " + stillThere;
  if (shortcutTaken_) {
    std::string text =
        "Another app is already using " + mainwindow::keys(shortcut_) + ". Choose a different one.";
    // The offer is asked for only once the shortcut is known to be taken. With no link or no free
    // combination the text ends after "Choose a different one."
    if (const auto offer = links_.shortcutOffer ? links_.shortcutOffer() : std::nullopt)
      text += " " + mainwindow::keys(*offer) + " is free.";
    return text;
  }
  if (shortcut_ == SearchShortcut::off) return stillThere;
  return "Find a file in the drive by name, from anywhere.";
}

UpdatesSection GeneralTab::updates() const {
  return links_.updates ? links_.updates() : UpdatesSection{};
}

bool GeneralTab::shortcutChoosable() const { return !shortcutUnavailable_; }

// A refusal arrives as an exception and becomes loginProblem_, which page() shows as the first
// section's note. The text stays until a later request goes through.
void GeneralTab::setOpensAtLogin(bool on) {
  if (links_.setOpensAtLogin) {
    try {
      links_.setOpensAtLogin(on);
      // Reached only if the request did not throw, so an old problem is cleared by success and not
      // by the mere attempt.
      loginProblem_.reset();
    } catch (const std::exception& error) {
      loginProblem_ = std::string("The system did not accept that: ") + error.what();
    }
  }
  // Read back: a request the system refused leaves the switch as the system says.
  opensAtLogin_ = links_.opensAtLogin ? links_.opensAtLogin() : false;
}

// The choice is kept and saved before it is registered, so a combination that turns out to be
// taken stays selected and the caption can name it. Turning the shortcut off goes through the link
// as well. Without a link the choice counts as registered.
void GeneralTab::chooseShortcut(SearchShortcut shortcut) {
  if (shortcutUnavailable_) return;
  shortcut_ = shortcut;
  if (basics_.preferences) mainwindow::saveShortcut(*basics_.preferences, shortcut);
  const ShortcutAnswer answer =
      links_.registerShortcut ? links_.registerShortcut(shortcut) : ShortcutAnswer::registered;
  shortcutTaken_ = answer == ShortcutAnswer::taken;
  // A desktop that turned out to have no global keys says so from now on.
  if (answer == ShortcutAnswer::unavailable) shortcutUnavailable_ = true;
}

// The popup's labels and chooseUploadSpeed both count by this list, so an index means the same in
// each: 0 is full, 1 is gentle and 3 is the limit of 10.
const std::vector<DriveManager::UploadSpeed>& GeneralTab::uploadSpeeds() {
  using K = DriveManager::SpeedKind;
  static const std::vector<DriveManager::UploadSpeed> speeds = {
      {K::full, 0}, {K::gentle, 0}, {K::limit, 5}, {K::limit, 10}, {K::limit, 25}, {K::limit, 50}};
  return speeds;
}

// The range is checked as a signed number before the cast, since -1 would turn into a huge index.
// With six speeds, 5 is the last one accepted. The answer tells only that the index was in the
// list.
bool GeneralTab::chooseUploadSpeed(int index) {
  if (index < 0 || index >= static_cast<int>(uploadSpeeds().size())) return false;
  if (links_.setUploadSpeed) links_.setUploadSpeed(uploadSpeeds()[static_cast<std::size_t>(index)]);
  return true;
}

// For example, 1 read and 3 waiting give "1 file, 3 to go", while 12 read and none waiting give
// "12 files".
std::string GeneralTab::readSoFar(std::int64_t read, std::int64_t waiting) {
  std::string text = std::to_string(read) + (read == 1 ? " file" : " files");
  if (waiting > 0) text += ", " + std::to_string(waiting) + " to go";
  return text;
}

std::vector<Section> GeneralTab::page() const {
  const std::string& app = basics_.appName;
  std::vector<Section> out;

  Section first;
  first.note = loginProblem_;
  first.rows.push_back(toggle(
      row("login", "Open " + app + " at login", "power", TileColour::violet), opensAtLogin_));
  {
    const auto speed = links_.uploadSpeed ? links_.uploadSpeed() : DriveManager::UploadSpeed{};
    std::vector<std::string> labels;
    // Stays -1 when the speed in force is not one of the list's; the row still shows that speed's
    // own label as its value.
    int chosen = -1;
    for (std::size_t i = 0; i < uploadSpeeds().size(); ++i) {
      labels.push_back(uploadSpeeds()[i].label());
      if (uploadSpeeds()[i] == speed) chosen = static_cast<int>(i);
    }
    Row r = popup(row("uploadSpeed", "Upload speed", "arrow.up", TileColour::cyan,
                      "Gentle leaves about half your connection for calls and browsing."),
                  speed.label(), labels, chosen);
    r.line = true;
    first.rows.push_back(r);
  }
  out.push_back(first);

  // This section has no rows, only the flag that marks its place on the page. What it shows
  // travels separately, through updates().
  Section updates;
  updates.updates = true;
  out.push_back(updates);

  Section search;
  search.note = "For the last two, " + app +
                " reads the text of documents in the drive and keeps a list of their words on "
                "this computer. No AI is involved, and the list never leaves this computer.";
  search.more =
      "Search already understands kinds, times and sizes, like \u201cbig videos from last "
      "week\u201d. With the on-device model on, the computer's own model helps with sentences "
      "that are harder to read, which can take a few seconds on an older computer. It is given "
      "only the words you type: never your file names, and never what is inside a file.\n\n"
      "Search inside files and suggestions are off unless you turn them on. Search inside "
      "files finds a document by what it says. Suggestions offer the folder where similar "
      "files already are when you drag one in, and point out what you have not used for a "
      "long time. For both, " +
      app +
      " reads the text of documents, PDFs and code in the drive. The list of words is deleted "
      "when both are off. Files that are only in the cloud are downloaded once to be read.";
  {
    std::vector<std::string> keys;
    // Falls back to the first entry if shortcut_ is not in the list. The keys are added in the
    // order of allShortcuts(), which choose() relies on to turn the index back into a shortcut.
    int chosen = 0;
    for (std::size_t i = 0; i < mainwindow::allShortcuts().size(); ++i) {
      keys.push_back(mainwindow::keys(mainwindow::allShortcuts()[i]));
      if (mainwindow::allShortcuts()[i] == shortcut_) chosen = static_cast<int>(i);
    }
    Row r = popup(
        row("shortcut", "Search shortcut", "magnifyingglass", TileColour::amber, shortcutCaption()),
        mainwindow::keys(shortcut_), keys, chosen);
    r.enabled = shortcutChoosable();
    search.rows.push_back(r);
  }
  // A reason means that the model cannot be used now. It then takes the caption's place, and the
  // switch shows off and disabled, while plainEnglish_ keeps the saved choice, so the switch is on
  // again once the reason has gone.
  const auto reason = basics_.modelReason();
  Row ai =
      toggle(row("aiEnabled", "Use the on-device model for search", "sparkles", TileColour::pink,
                 reason ? *reason : "Given only the words you type. Nothing leaves this computer."),
             plainEnglish_ && !reason, !reason);
  ai.line = true;
  search.rows.push_back(ai);
  Row inside = toggle(row("searchInsideFiles", "Search inside files", "doc.text", TileColour::green,
                          "Finds a document by what it says."),
                      searchInside_);
  inside.line = true;
  search.rows.push_back(inside);
  Row smart = toggle(row("smartSuggestions", "Smarter suggestions", "folder", TileColour::grey,
                         "Offers the folder where similar files already are."),
                     suggestions_);
  smart.line = true;
  search.rows.push_back(smart);
  // The count appears while either switch is on, since both features read the documents' text.
  if (searchInside_ || suggestions_) {
    const auto counts =
        links_.inside ? links_.inside() : std::pair<std::int64_t, std::int64_t>{0, 0};
    Row read = text(row("readSoFar", "Read so far", "text.page", TileColour::grey),
                    readSoFar(counts.first, counts.second));
    read.line = true;
    search.rows.push_back(read);
  }
  out.push_back(search);
  return out;
}

// Apart from "login", the ids handled here are also the preference keys, so renaming a row's id
// would lose the user's saved choice.
bool GeneralTab::setSwitch(const std::string& id, bool on) {
  if (id == "login") {
    setOpensAtLogin(on);
    return true;
  }
  if (id == "aiEnabled") {
    if (basics_.modelReason()) return false;
    plainEnglish_ = on;
    if (basics_.preferences) basics_.preferences->setBool("aiEnabled", on);
  } else if (id == "searchInsideFiles" || id == "smartSuggestions") {
    (id == "searchInsideFiles" ? searchInside_ : suggestions_) = on;
    // Saved before the index is told: the update call carries no value, so the preferences must
    // already hold the new one when it runs.
    if (basics_.preferences) basics_.preferences->setBool(id, on);
    if (links_.contentIndexUpdate) links_.contentIndexUpdate();
  } else if (id == "updates.checkAutomatically" || id == "updates.downloadAutomatically") {
    // An installed copy offers no choice of installing: the package manager does.
    if (id == "updates.downloadAutomatically" && !updates().selfUpdate) return false;
    // No field here mirrors the two update switches; what they show comes from the updates link.
    if (basics_.preferences) basics_.preferences->setBool(id, on);
  } else {
    return false;
  }
  return true;
}

bool GeneralTab::choose(const std::string& id, int index) {
  if (id == "uploadSpeed") return chooseUploadSpeed(index);
  if (id == "shortcut") {
    if (index < 0 || index >= static_cast<int>(mainwindow::allShortcuts().size())) return false;
    chooseShortcut(mainwindow::allShortcuts()[static_cast<std::size_t>(index)]);
    return true;
  }
  return false;
}

bool GeneralTab::press(const std::string& id) {
  if (id != "checkUpdates") return false;
  if (links_.checkForUpdates) links_.checkForUpdates();
  return true;
}

}  // namespace brevanto::settings
