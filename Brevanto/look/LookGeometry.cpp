/*
 * Turns seconds, sizes and a fill fraction into positions and paths for the sky and the cloud
 * gauge, and a name into badge letters. The gauge's level and motion are in units of a box 240
 * wide, and wavePath scales them to the real width. The tables are constants built on first use,
 * so no call affects another.
 */
#include "Brevanto/look/LookGeometry.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cmath>
#include <memory>
#include <numbers>

namespace brevanto::look {

const std::array<GlowRow, 3>& glowTable() {
  static const std::array<GlowRow, 3> rows = {{
      {380, 110, 26, 60, 110, 0},
      {520, 150, 34, 300, 150, 70},
      {440, 120, 30, 520, 130, 25},
  }};
  return rows;
}

std::vector<GlowFrame> glowFrames(int clouds, double width, double height, double seconds,
                                  bool still) {
  std::vector<GlowFrame> frames;
  const int count = std::min(clouds, 3);
  for (int i = 0; i < count; ++i) {
    const GlowRow& row = glowTable()[static_cast<std::size_t>(i)];
    // fmod keeps the dividend's sign, as the clock before 2001 would give.
    const double f = still ? 0.2 + 0.22 * i : std::fmod(seconds + row.phase, row.period) / row.period;
    // As f runs from 0 to 1 the left edge goes from -0.3 to 1.3 of the width, then jumps back:
    // from -300 to 1300 in a sky 1000 wide. The glow's own size does not scale with the sky.
    frames.push_back({(1.6 * f - 0.3) * width, row.top * height / 690.0,
                      row.width + 3 * row.margin, row.height + 3 * row.margin});
  }
  return frames;
}

const std::array<SkyStop, 4>& skyStops() {
  static const std::array<SkyStop, 4> stops = {{
      {0.00, 0xB9B4FF, 0x090922},
      {0.40, 0xD6CAFB, 0x18144C},
      {0.74, 0xF1D8EE, 0x38287A},
      {1.00, 0xFFE8E1, 0x774A9C},
  }};
  return stops;
}

double gaugeLevel(double fraction, bool filled) {
  if (!filled) return 170;
  if (std::isnan(fraction) || fraction < 0) return 151;
  if (fraction >= 0.99) return 0;
  return 151 - 128 * fraction;
}

GaugeMotion gaugeMotion(double seconds, bool still) {
  if (still) return {};
  constexpr double pi = std::numbers::pi;
  // 240 units are four humps, two full waves, so the shift's jump back to 0 does not show. The bob
  // stays between -7 and 0.
  return {std::fmod(seconds, 6.0) / 6.0 * 240.0, -3.5 * (1 + std::sin(2 * pi * seconds / 7))};
}

WavePath wavePath(double level, double shift, double lift, double width, double height) {
  const double s = width / 240;
  WavePath path;
  double x = -shift * s;
  const double y0 = level * s;
  path.start = {x, y0};
  bool crest = true;
  while (x < width + 120 * s) {
    // Humps alternate above and below the surface. A quadratic curve reaches half its control's
    // offset, so a lift of 8 raises a crest by 4 units.
    const double dy = crest ? -lift * s : lift * s;
    path.humps.push_back({{x + 30 * s, y0 + dy}, {x + 60 * s, y0}});
    x += 60 * s;
    crest = !crest;
    // A zero-width box makes no progress; one hump is all it can hold.
    if (s <= 0) break;
  }
  path.down = {x, height + 20};
  path.back = {-shift * s, height + 20};
  return path;
}

std::string initialsLetters(std::string_view name) {
  const icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> graphemes(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  icu::UnicodeString letters;
  int parts = 0;
  int32_t i = 0;
  const auto separator = [](char16_t c) { return c == u' ' || c == u'.' || c == u'@'; };
  while (i < text.length() && parts < 2) {
    if (separator(text.charAt(i))) {
      ++i;
      continue;
    }
    int32_t end = i + 1;
    if (U_SUCCESS(status)) {
      graphemes->setText(text);
      // Takes a whole character, so a letter with a combining accent is not cut. Without an
      // iterator, `end` stays one UTF-16 unit on.
      end = graphemes->following(i);
      if (end == icu::BreakIterator::DONE) end = text.length();
    }
    icu::UnicodeString first(text, i, end - i);
    letters += first.toUpper(icu::Locale::getRoot());
    ++parts;
    i = end;
    while (i < text.length() && !separator(text.charAt(i))) ++i;
  }
  if (letters.isEmpty()) return "?";
  std::string out;
  letters.toUTF8String(out);
  return out;
}

}  // namespace brevanto::look
