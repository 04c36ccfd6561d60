/*
 * Draws two fixed sections, one telling where the key is kept and one offering the recovery code,
 * and hands the button's press to the openRecovery link.
 */
#include "Brevanto/settings/SecurityTab.h"

namespace brevanto::settings {

SecurityTab::SecurityTab(Links links) : links_(std::move(links)) {}

std::vector<Section> SecurityTab::page() const {
  Section encryption;
  encryption.title = "Encryption";
  encryption.note =
      "Every file is encrypted on this computer with AES-256 before it leaves. File names and "
      "folders are encrypted too. The storage only ever holds data it cannot read.";
  // keyInFile changes only this wording. It is set when the tab is made, so the row stays the same
  // for the tab's life.
  encryption.rows.push_back(text(row("key", "Key", "key.fill", TileColour::green),
                                 links_.keyInFile ? "In a file only you can read on this computer"
                                                  : "In your keyring on this computer"));
  Section recovery;
  recovery.title = "Recovery Code";
  recovery.note =
      "The only way to open your drive on another computer, or on this one after it is erased. "
      "Nobody can reset it for you. Keep a copy somewhere safe.";
  recovery.rows.push_back(button(
      row("recovery", "Recovery code", "lifepreserver.fill", TileColour::amber), "Show\u2026"));
  return {encryption, recovery};
}

// True means that the id was this tab's, even if the link is empty and nothing opens.
bool SecurityTab::press(const std::string& id) {
  if (id != "recovery") return false;
  if (links_.openRecovery) links_.openRecovery();
  return true;
}

}  // namespace brevanto::settings
