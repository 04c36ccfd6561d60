// The title and subtitle of the account pane's row for a storage move under way. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "DriveCore/move/DriveMoveRecord.h"

namespace brevanto {

struct MoveRowText {
  std::string title;
  std::string subtitle;
  friend bool operator==(const MoveRowText&, const MoveRowText&) = default;
};

// `readOnly`: the drive's configuration is read-only for the move. `locale` is an ICU
// locale id for the grouped counts; empty is the user's.
MoveRowText moveRowText(const std::optional<drive::DriveMoveRecord>& record,
                        const std::optional<std::string>& timeLeft, bool readOnly,
                        const std::string& locale = {});

// The count with the locale's digit grouping ("1,840"); an empty locale id is the user's.
std::string groupedCount(std::int64_t number, const std::string& localeID);

}  // namespace brevanto
