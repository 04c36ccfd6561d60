// What the recovery-code window shows of a code: its reading layout in short lines, or
// "Not available" when there is no code (no drive, or the keychain could not be read). The
// code is the drive's key: every text of it stays in wiping memory until the window takes it.
#pragma once

#include <string_view>

#include "DriveCore/common/SecretBytes.h"

namespace brevanto {

struct RecoveryCodeText {
  // Up to five dash-joined groups stay on one line as held; more are spread over
  // ceil(groups / 5) lines of equal length, the last one shorter.
  static drive::SecretString lines(std::string_view code);
  // The block's text: "Not available" for an empty code, else `lines`.
  static drive::SecretString shown(std::string_view code);
};

}  // namespace brevanto
