/*
 * Builds the rows of a settings tab from stored switches and live readings, and carries a changed
 * switch back to the preferences. The constructor reads each switch once; from then on page()
 * draws from those members, so setSwitch() must update the member as well as the stored key. The
 * model's facts and the picture counts are instead asked for through the links on every page()
 * call. One test, modelSwitchesEnabled(), both greys the model's switches in page() and makes
 * setSwitch() refuse them, so the two cannot disagree.
 */
#include "Brevanto/settings/SuggestionsTab.h"

#include <cstdio>
#include <filesystem>

#include "Brevanto/ideas/SuggestKinds.h"
#include "DriveCore/common/ByteCount.h"
#include "DriveCore/platform/Preferences.h"

namespace brevanto::settings {

namespace {

// setSwitch() turns this preference on together with "aiWhats".
constexpr const char* kReads = "aiReadText";

// Compares the name with colourName() of each listed colour, so the spelling lives in one place. A
// name that matches none of them gives grey.
TileColour tileNamed(std::string_view name) {
  for (const TileColour colour :
       {TileColour::violet, TileColour::pink, TileColour::cyan, TileColour::green,
        TileColour::amber, TileColour::red, TileColour::orange})
    if (colourName(colour) == name) return colour;
  return TileColour::grey;
}

}  // namespace

// Without preferences every switch starts off. The map gets an entry for each kind even then,
// which page() relies on when it looks keys up with at().
SuggestionsTab::SuggestionsTab(const TabBasics& basics, Links links)
    : basics_(basics), links_(std::move(links)) {
  drive::Preferences* p = basics_.preferences;
  for (const auto& kind : search::suggestKinds())
    kinds_[std::string(kind.key)] = p != nullptr && p->getBool(std::string(kind.key), false);
  if (p != nullptr) {
    aiPictures_ = p->getBool("aiPictures", false);
    aiWhats_ = p->getBool("aiWhats", false);
    aiRules_ = p->getBool("aiRules", false);
  }
}

// A command run counts as enabled even when modelReason() gives a reason against the model.
bool SuggestionsTab::modelSwitchesEnabled() const {
  return !basics_.modelReason() || basics_.commandRun;
}

// Without preferences the change lasts only as long as this object, in the member the caller has
// set.
void SuggestionsTab::writeBool(const std::string& key, bool value) {
  if (basics_.preferences) basics_.preferences->setBool(key, value);
}

// Work in progress comes first: switched on with 12 seen and 5 waiting, it reads "12 done, 5 to
// go". Switched off, or with nothing seen and nothing in the cloud, it gives the general
// explanation. Otherwise it reports totals, so 0 seen and 3 in the cloud still reads "0 pictures
// looked at", followed by the cloud sentence.
std::string SuggestionsTab::pictureCaption(bool on, const Pictures& s) {
  if (on && s.waiting > 0)
    return "Looking at pictures on this computer: " + std::to_string(s.seen) + " done, " +
           std::to_string(s.waiting) + " to go.";
  if (!on || (s.seen < 1 && s.cloudOnly < 1))
    return "Search a word written in a picture, such as \u201creceipt\u201d, and find it. Only "
           "pictures already on this computer are read; nothing is downloaded for it.";
  std::string text =
      "Search a word written in a picture, such as \u201creceipt\u201d, and find it. " +
      std::to_string(s.seen) + " pictures looked at.";
  if (s.cloudOnly >= 1)
    text +=
        " " + std::to_string(s.cloudOnly) + " only in the cloud are looked at once you open them.";
  return text;
}

std::string SuggestionsTab::modelCaption(const ModelFacts& f) {
  std::string text = f.name.empty() ? std::string() : f.name + ": ";
  text += drive::byteCountText(f.bytes);
  // A count of zero or less leaves the parameters out. The unit follows the size: 7,000,000,000
  // gives "7.0 billion", 350,000,000 gives "350 million" and 20,000 gives "20 thousand".
  if (f.parameters > 0) {
    char count[32];
    const double n = static_cast<double>(f.parameters);
    if (n >= 1e9)
      std::snprintf(count, sizeof count, "%.1f billion", n / 1e9);
    else if (n >= 1e6)
      std::snprintf(count, sizeof count, "%.0f million", n / 1e6);
    else
      std::snprintf(count, sizeof count, "%.0f thousand", n / 1e3);
    text += std::string(", ") + count + " parameters";
  }
  if (!f.quantization.empty()) text += ", " + f.quantization;
  text += ".";
  if (!f.chatTemplate) text += " It has no chat template of its own, so it is read as ChatML.";
  if (f.loaded) text += " In memory now.";
  return text;
}

std::vector<Section> SuggestionsTab::page() const {
  const auto reason = basics_.modelReason();
  const bool enabled = modelSwitchesEnabled();
  std::vector<Section> out;
  Section model;
  model.title = "On-Device Model";
  // The reason the model cannot run, when there is one, opens the note and so explains the
  // disabled switches below it.
  model.note = (reason ? *reason + " " : std::string()) +
               "Everything is made on this computer and never leaves your computer. Nothing is "
               "renamed or moved until you say so.";
  model.more =
      "For a folder\u2019s name, a tidy and a place for a drop, the on-device model is given "
      "names, kinds and dates only. For a file\u2019s name it is given the beginning of the "
      "document, or what a picture shows, and only when reading is turned on or you say yes "
      "for that one file. " +
      basics_.appName +
      " keeps none of it and sends none of it anywhere. From the file manager, Suggest a Name "
      "and Tidy This Folder work whenever you ask, whatever is set here.";
  const auto facts = links_.modelFacts ? links_.modelFacts() : std::nullopt;
  if (facts) {
    // Only the last part of the path is shown: "/models/a.gguf" reads "a.gguf".
    model.rows.push_back(button(row("modelFile",
                                    std::filesystem::path(facts->file).filename().string(),
                                    "sparkle", TileColour::grey, modelCaption(*facts)),
                                "Choose Model File\u2026"));
  } else {
    model.rows.push_back(
        button(row("modelFile", "No model file", "sparkle", TileColour::grey,
                   links_.modelPlace.empty()
                       ? "Choose a GGUF instruction model on this computer."
                       : "Put a GGUF instruction model at " + links_.modelPlace +
                             ", or choose one wherever it is."),
               "Choose Model File\u2026"));
  }
  for (const auto& kind : search::suggestKinds()) {
    const std::string key(kind.key);
    // at() throws for a key the constructor did not store, so both loops must see the same list of
    // kinds.
    Row toggled = toggle(row(key, std::string(kind.label), std::string(kind.symbol),
                             tileNamed(kind.tile), std::string(kind.caption)),
                         kinds_.at(key), enabled);
    toggled.line = true;
    model.rows.push_back(toggled);
  }
  out.push_back(model);

  Section finding;
  finding.title = "Finding and Understanding";
  finding.note =
      "Pictures are looked at on this computer; the words found are kept in a list on this "
      "computer, never uploaded. Turning a switch off deletes what it found.";
  // An empty link reads as all zeros, which makes pictureCaption() fall back to its general
  // explanation.
  const auto pictures = links_.pictures ? links_.pictures() : Pictures{};
  // No enabled state is passed here, unlike the other switches: setSwitch() accepts "aiPictures"
  // whether or not the model can run.
  finding.rows.push_back(
      toggle(row("aiPictures", "Pictures by the words in them", "photo.on.rectangle",
                 TileColour::amber, pictureCaption(aiPictures_, pictures)),
             aiPictures_));
  Row whats = toggle(row("aiWhats", "What\u2019s This?", "text.magnifyingglass", TileColour::pink,
                         "A short account of a document, from the file manager\u2019s menu. It "
                         "is read on this computer."),
                     aiWhats_, enabled);
  whats.line = true;
  finding.rows.push_back(whats);
  out.push_back(finding);

  Section tidyUp;
  tidyUp.title = "Keeping Things Tidy";
  tidyUp.note =
      "Nothing moves or goes to Recently Deleted until you say so, unless you let a rule move "
      "on its own.";
  tidyUp.rows.push_back(toggle(row("aiRules", "Rules", "arrow.turn.down.right", TileColour::violet,
                                   "Plain-English rules for new files, in a Rules section of the "
                                   "window."),
                               aiRules_, enabled));
  out.push_back(tidyUp);
  return out;
}

// Returns false for another id, for an empty link and when no file was chosen.
bool SuggestionsTab::press(const std::string& id) {
  if (id != "modelFile" || !links_.chooseModelFile) return false;
  return links_.chooseModelFile();
}

// Returns false, with nothing changed, for an unknown id or a model switch that is disabled.
// Otherwise the member and the preference are set before the link is called, so a callback that
// reads either finds the new value. The map of kinds is searched first; the fixed ids follow.
bool SuggestionsTab::setSwitch(const std::string& id, bool on) {
  if (const auto kind = kinds_.find(id); kind != kinds_.end()) {
    if (!modelSwitchesEnabled()) return false;
    kind->second = on;
    writeBool(id, on);
    if (links_.suggestSwitchesChanged) links_.suggestSwitchesChanged();
  } else if (id == "aiPictures") {
    aiPictures_ = on;
    writeBool(id, on);
    // Called for off as well as on, after the key is written.
    if (links_.pictureIndexUpdate) links_.pictureIndexUpdate();
  } else if (id == "aiWhats") {
    if (!modelSwitchesEnabled()) return false;
    aiWhats_ = on;
    writeBool(id, on);
    // What's This? reads documents.
    if (on && !kinds_[kReads]) {
      // Turning "aiWhats" on brings reading with it and announces that change as if the user had
      // made it. Turning "aiWhats" off leaves reading on.
      kinds_[kReads] = true;
      writeBool(kReads, true);
      if (links_.suggestSwitchesChanged) links_.suggestSwitchesChanged();
    }
  } else if (id == "aiRules") {
    if (!modelSwitchesEnabled()) return false;
    aiRules_ = on;
    // The link writes the key itself, so writeBool() is only the fallback for when there is none.
    if (links_.rulesSetEnabled)
      links_.rulesSetEnabled(on);
    else
      writeBool(id, on);
  } else {
    return false;
  }
  return true;
}

}  // namespace brevanto::settings
