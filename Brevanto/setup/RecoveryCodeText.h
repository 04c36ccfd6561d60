// What the recovery-code window shows of a code: its reading layout in short lines, or
// "Not available" when there is no code (no drive, or the keychain could not be read).
#pragma once

#include <string>

namespace brevanto {

struct RecoveryCodeText {
  // Up to five dash-joined groups stay on one line as held; more are spread over
  // ceil(groups / 5) lines of equal length, the last one shorter.
  static std::string lines(const std::string& code);
  // The block's text: "Not available" for an empty code, else `lines`.
  static std::string shown(const std::string& code);
};

}  // namespace brevanto
