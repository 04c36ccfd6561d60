/*
 * Fills the general tab's shortcut links with lambdas that ask for the hot key at each call, so
 * one created after linking is still found.
 */
#include "Brevanto/settings/ShortcutLinks.h"

#include "Brevanto/mainwindow/Hotkey.h"

namespace brevanto::settings {

void linkHotkey(GeneralTab::Links& links, std::function<mainwindow::Hotkey*()> hotkey) {
  links.shortcutsAvailable = [hotkey] {
    const mainwindow::Hotkey* key = hotkey();
    return key != nullptr && key->available();
  };
  links.registerShortcut = [hotkey](mainwindow::SearchShortcut shortcut) {
    mainwindow::Hotkey* key = hotkey();
    // Tested before registering, so that "taken" is answered just when an available hot key
    // refuses the combination.
    if (key == nullptr || !key->available()) return ShortcutAnswer::unavailable;
    return key->registerShortcut(shortcut) ? ShortcutAnswer::registered : ShortcutAnswer::taken;
  };
  links.shortcutRefused = [hotkey]() -> std::optional<mainwindow::SearchShortcut> {
    const mainwindow::Hotkey* key = hotkey();
    return key != nullptr ? key->refused() : std::nullopt;
  };
  links.shortcutOffer = [hotkey]() -> std::optional<mainwindow::SearchShortcut> {
    mainwindow::Hotkey* key = hotkey();
    return key != nullptr ? key->offer() : std::nullopt;
  };
}

}  // namespace brevanto::settings
