#include "Brevanto/shell/Theme.h"

#include <cstdint>

namespace brevanto {

namespace {

ThemeColour hex(std::uint32_t rgb, double alpha = 1) {
  return {((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, alpha};
}

}  // namespace

const std::vector<Theme::Entry>& Theme::palette() {
  static const std::vector<Entry> entries = {
      {"ink", hex(0x17163B), hex(0xF3F2FF)},
      {"inkBody", hex(0x34335C), hex(0xDCDAF7)},
      {"inkSoft", hex(0x55546F), hex(0xBDBBDB)},
      {"hairline", hex(0x17163B, 0.10), hex(0xFFFFFF, 0.12)},
      {"wash", hex(0x17163B, 0.07), hex(0xFFFFFF, 0.10)},
      {"sheen", hex(0xFFFFFF, 0.72), hex(0xFFFFFF, 0.15)},
      {"frostFill", hex(0xFFFFFF, 0.62), hex(0x221E54, 0.52)},
      {"frostEdge", hex(0xFFFFFF, 0.90), hex(0xFFFFFF, 0.14)},
      {"frostShadow", hex(0x3C328C, 0.13), hex(0x000000, 0.32)},
      {"paneFill", hex(0xFFFFFF, 0.80), hex(0x1A1740, 0.72)},
      {"glassFill", hex(0xFFFFFF, 0.44), hex(0x2C2868, 0.42)},
      {"glassEdge", hex(0xFFFFFF, 0.70), hex(0xFFFFFF, 0.16)},
      {"accent", hex(0x5552EE), hex(0x5F5AF7)},
      {"accentInk", hex(0x4744D8), hex(0xB6B1FF)},
      {"accentWash", hex(0x5552EE, 0.12), hex(0x8C84FF, 0.20)},
      {"goodInk", hex(0x1B7F3B), hex(0x5FD98A)},
      {"cloudGlow", hex(0xFFFFFF, 0.80), hex(0xAAA0FF, 0.16)},
      {"gaugeTop", hex(0xB9A6FF), hex(0xA995FF)},
      {"gaugeBottom", hex(0x6F6BFF), hex(0x5B56F5)},
      {"gaugeBody", hex(0xFFFFFF, 0.55), hex(0xFFFFFF, 0.12)},
      {"amber", {1.0, 0.624, 0.039, 1}, {1.0, 0.624, 0.039, 1}},
      {"cardFill", hex(0xFFFFFF, 0.78), hex(0xFFFFFF, 0.06)},
      {"cardEdge", hex(0x17163B, 0.07), hex(0xFFFFFF, 0.08)},
      {"warnInk", hex(0x9A4700), hex(0xFFC27A)},
      {"fieldFill", hex(0xFFFFFF), hex(0xFFFFFF, 0.07)},
      {"fieldEdge", hex(0x17163B, 0.14), hex(0xFFFFFF, 0.16)},
      {"segmentFill", hex(0xFFFFFF), hex(0xFFFFFF, 0.20)},
      // The sign-in window's own colours.
      {"signInCardFill", hex(0xFFFFFF, 0.66), hex(0x221E54, 0.56)},
      {"signInCardShadow", hex(0x3C328C, 0.18), hex(0x000000, 0.40)},
      {"signInFieldFill", hex(0xFFFFFF, 0.90), hex(0xFFFFFF, 0.08)},
      {"signInFieldEdge", hex(0x17163B, 0.16), hex(0xFFFFFF, 0.20)},
      {"focusGlow", hex(0x5552EE, 0.25), hex(0x5F5AF7, 0.40)},
      {"signInRule", hex(0x17163B, 0.14), hex(0xFFFFFF, 0.14)},
      {"googleFill", hex(0xFFFFFF), hex(0x131314)},
      {"googleText", hex(0x1F1F1F), hex(0xE3E3E3)},
      {"googleEdge", hex(0x17163B, 0.20), hex(0xFFFFFF, 0.30)},
      {"alertRed", hex(0xD70015), hex(0xFF453A)},
      {"acceptGreen", hex(0x248A3D), hex(0x30D158)},
      {"brightGreen", hex(0x34C759), hex(0x30D158)},
      {"codeBoxFill", hex(0xFFFFFF, 0.60), hex(0xFFFFFF, 0.07)},
      {"codeBoxFillCurrent", hex(0xFFFFFF), hex(0xFFFFFF, 0.14)},
      {"codeBoxFillGood", hex(0xEAF8EE), hex(0x30D158, 0.18)},
      {"codeBoxEdge", hex(0x17163B, 0.16), hex(0xFFFFFF, 0.20)},
      {"codeBoxEdgeGood", hex(0x248A3D, 0.55), hex(0x30D158, 0.60)},
      {"welcomeInk", hex(0x2A2952), hex(0xE6E4FB)},
      // The account views: sheets, failures and the storage bar.
      {"sheet", hex(0xF4F3FB), hex(0x1E1C3A)},
      {"danger", hex(0xD70015), hex(0xFF453A)},
      {"trashGrey", hex(0x8E8E93), hex(0x8E8E93)},
      {"barTrack", hex(0x000000, 0.10), hex(0xFFFFFF, 0.14)},
      // The search window: its glass (a frosted base under the tint) and its shadow.
      {"searchFrost", hex(0xFFFFFF, 0.80), hex(0x18163A, 0.82)},
      {"searchGlass", hex(0xFAF9FF, 0.40), hex(0x1E1B42, 0.45)},
      {"searchShadow", hex(0x281E6E, 0.38), hex(0x000000, 0.60)},
      // The sheets of the rules and suggestions: their paper and the colour of a failure.
      {"paper", hex(0xFBFAFF), hex(0x1C1A3A)},
      {"warningRed", hex(0xC4001A), hex(0xFF6B61)},
      {"boardFill", hex(0xF5F5F7), hex(0xFFFFFF, 0.06)},
      // The tray panel: its storage figures, the Recently Deleted part of its bars and their
      // track (the account card's barTrack has other values), the drive-full pill, the sky
      // behind its card and the glow that drifts across it.
      {"panelInk", hex(0x2A2952), hex(0xE6E4FB)},
      {"trashTint", hex(0x17163B, 0.5), hex(0xFFFFFF, 0.55)},
      {"panelBarTrack", hex(0xFFFFFF, 0.55), hex(0xFFFFFF, 0.16)},
      {"panelGlow", hex(0xFFFFFF, 0.8), hex(0xBEB4FF, 0.18)},
      {"panelSkyTop", hex(0xB9B4FF), hex(0x141046)},
      {"panelSkyMiddle", hex(0xD6CAFB), hex(0x2C2070)},
      {"panelSkyBottom", hex(0xF1D8EE), hex(0x6A4296)},
      {"greyText", hex(0x55555A), hex(0xA1A1A6)},
      {"fullPillText", hex(0x8A4B00), hex(0xFFB340)},
      {"fullPillFill", hex(0xFF9F0A, 0.2), hex(0xFF9F0A, 0.2)},
      // The boards of the sharing views and the windows built like them: their own ink,
      // sheets, wells, fields, switches and marks, under names of their own (seven share a
      // name with the app's other colours but not its value).
      {"boardInk", hex(0x1D1D1F), hex(0xF3F2FF)},
      {"boardInkSoft", hex(0x636366), hex(0xA9A7CC)},
      {"boardInkFaint", hex(0x55555A), hex(0xB1AFD2)},
      {"boardSheet", hex(0xFFFFFF), hex(0x1E1C3A)},
      {"boardWell", hex(0xF5F5F7), hex(0xFFFFFF, 0.06)},
      {"boardHairline", hex(0x000000, 0.10), hex(0xFFFFFF, 0.12)},
      {"boardQuietFill", hex(0x000000, 0.06), hex(0xFFFFFF, 0.10)},
      {"boardChosenFill", hex(0xFFFFFF), hex(0x5A5690)},
      {"boardFieldFill", hex(0xFFFFFF), hex(0xFFFFFF, 0.08)},
      {"boardFieldEdge", hex(0x000000, 0.20), hex(0xFFFFFF, 0.18)},
      {"boardAlert", hex(0xD70015), hex(0xFF453A)},
      {"boardCaution", hex(0xC93400), hex(0xFF9F0A)},
      {"boardSuccess", hex(0x34C759), hex(0x30D158)},
      {"boardSwitchOff", hex(0x000000, 0.16), hex(0xFFFFFF, 0.20)},
      {"boardAccentWash", hex(0x5552EE, 0.12), hex(0x5F5AF7, 0.24)},
      {"boardAccentInk", hex(0x4744D8), hex(0xB6B1FF)},
      // The desktop's window background and primary text, which the other views draw on.
      {"windowBackground", hex(0xECECEC), hex(0x323232)},
      {"primary", hex(0x000000, 0.85), hex(0xFFFFFF, 0.85)},
  };
  return entries;
}

std::optional<ThemeColour> Theme::colour(std::string_view name, bool dark) {
  for (const auto& entry : palette())
    if (entry.name == name) return dark ? entry.dark : entry.light;
  return std::nullopt;
}

}  // namespace brevanto
