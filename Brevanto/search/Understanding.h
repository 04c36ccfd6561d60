// What a search sentence was read as: the query the search runs with, the chips shown for it
// under the search field, and whether the on-device model filled part of it. The word parse
// gives it at once; the model may read a longer sentence and fill the kind, the size or the
// dates the words left open, never the words. Plain values; read() blocks while the model
// answers and may run on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DriveCore/query/Calendar.h"
#include "DriveCore/query/SearchQuery.h"

namespace brevanto {

class LanguageModel;
struct ReadingSchema;

namespace search {

// Days written in the user's abbreviated date style (no time of day), in a locale and a time
// zone; the locale "" is the user's own.
class DateWords {
 public:
  explicit DateWords(drive::Calendar calendar = drive::Calendar::current(),
                     std::string locale = {});
  // The day of an instant (nanoseconds since 1970).
  std::string day(std::int64_t nanoseconds) const;
  std::string day(drive::SearchQuery::Date date) const;
  // The days from `first` to `last`, both included, in the interval form of the same style.
  std::string range(drive::SearchQuery::Date first, drive::SearchQuery::Date last) const;
  bool sameDay(drive::SearchQuery::Date a, drive::SearchQuery::Date b) const;

 private:
  drive::Calendar calendar_;
  std::string locale_;
};

struct Understanding {
  drive::SearchQuery query;
  std::vector<std::string> chips;
  bool byModel = false;

  // The chips, in order: the kind, at most one time chip, the size, then each word in curly
  // quotes.
  Understanding(drive::SearchQuery query, bool byModel, const DateWords& words = DateWords());

  // Asks the model to read the sentence and returns `parsed` with the kind, the size and the
  // dates it left open filled from the reading. Checks neither the model's availability nor
  // the preference: the callers do. Throws what the model throws, and std::runtime_error for
  // an answer that is not a whole reading.
  static drive::SearchQuery read(const std::string& sentence, const drive::SearchQuery& parsed,
                                 drive::SearchQuery::Date now, LanguageModel& model,
                                 const drive::Calendar& calendar = drive::Calendar::current());
  // The reading the model is asked to fill.
  static const ReadingSchema& schema();
  // The instructions of the reading, for that moment.
  static std::string instructions(drive::SearchQuery::Date now, const drive::Calendar& calendar);

  friend bool operator==(const Understanding&, const Understanding&) = default;
};

}  // namespace search
}  // namespace brevanto
