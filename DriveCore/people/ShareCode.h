// Share codes: the short secret two people compare outside the system when the sharer does
// not know the receiver's key yet. Shown as three groups of four joined by "-"; the key is
// made from the normalised form (twelve characters, no separators). Pure; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace drive {

struct ShareCode {
  static constexpr std::size_t length = 12;
  // Capital letters without I, L, O and U, then the digits 2 to 9.
  static constexpr std::string_view alphabet = "ABCDEFGHJKMNPQRSTVWXYZ23456789";

  // A fresh random code in its shown form.
  static std::string make();
  // Upper-cased, only Unicode letters and numbers kept, cut into groups of 4 joined by "-".
  static std::string format(std::string_view text);
  // The 12 upper-case characters of a valid code; none for anything else (no look-alike
  // mapping: O, I, L, U, 0 and 1 make a code invalid).
  static std::optional<std::string> normalise(std::string_view text);
};

}  // namespace drive
