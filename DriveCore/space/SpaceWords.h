// Counted words for notes and details: "1 file", "3 files".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace drive {

// The count with digit grouping ("1,234 files"); 1 always takes the singular.
std::string countText(std::int64_t count, const std::string& word,
                      const std::optional<std::string>& plural = std::nullopt);
// The count alone, grouped as the user's locale groups digits ("1,234"; "1.234" in German).
std::string groupedCount(std::int64_t count);
// The same with plain digits ("1234 files").
std::string plainCountText(std::int64_t count, const std::string& word,
                           const std::optional<std::string>& plural = std::nullopt);

}  // namespace drive
