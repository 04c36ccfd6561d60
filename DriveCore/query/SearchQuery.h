// A search sentence read into a structured query: at most one kind of file, one time range,
// one size class and a few plain words, and the catalog filter that runs it. A plain value;
// parse() is pure and may run on any thread (the search panel parses on every keystroke).
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DriveCore/catalog/Catalog.h"
#include "DriveCore/query/Calendar.h"

namespace drive {

struct SearchQuery {
  using Date = std::chrono::system_clock::time_point;

  enum class Kind {
    video,
    image,
    audio,
    pdf,
    document,
    spreadsheet,
    presentation,
    code,
    archive,
    folder
  };
  enum class Size { large, small };

  // Every kind, in the order of the enumeration.
  static const std::array<Kind, 10> allKinds;
  static std::string_view rawValue(Kind kind);
  // "Videos", "Images", ...
  static std::string_view title(Kind kind);
  // Lower case, without the dot; empty for folders (the kind selects folders instead).
  static const std::vector<std::string>& extensions(Kind kind);
  // Exactly the raw values; anything else gives none.
  static std::optional<Kind> kindFromRawValue(std::string_view raw);

  std::optional<Kind> kind = std::nullopt;
  std::optional<Date> from = std::nullopt;   // inclusive
  std::optional<Date> until = std::nullopt;  // exclusive
  std::optional<Size> size = std::nullopt;
  std::vector<std::string> words = {};  // lower case, in the order typed

  // Reads a plain English sentence. `now` is the moment of the search; `calendar` decides
  // days, weeks, months, years and the time zone. Never fails: unknown words become search
  // words or are dropped.
  static SearchQuery parse(std::string_view sentence, Date now, const Calendar& calendar);

  bool hasTime() const { return from.has_value() || until.has_value(); }
  bool hasShape() const { return kind.has_value() || hasTime() || size.has_value(); }
  Catalog::Filter filter() const;

  friend bool operator==(const SearchQuery&, const SearchQuery&) = default;
};

}  // namespace drive
