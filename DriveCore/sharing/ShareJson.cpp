/*
 * Moves dates, optional fields and lists of strings between C++ values and JSON. Dates pass
 * through whole nanoseconds in both directions, so a date written by dateValue can be read back by
 * date. The optional readers test for presence first and then hand over to the strict readers.
 */
#include "DriveCore/sharing/ShareJson.h"

#include <cmath>

namespace drive::sharejson {

using detail::JsonReader;
using nlohmann::json;

json dateValue(ShareDate date) {
  const std::int64_t ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(date.time_since_epoch()).count();
  // 1,500,000 ns is not a whole millisecond and becomes 1.5; 2,000,000 ns becomes the integer 2.
  if (ns % 1'000'000 == 0) return ns / 1'000'000;
  return static_cast<double>(ns) / 1e6;
}

ShareDate date(const JsonReader& value) {
  const json& v = value.value();
  // ±9.2e12 ms is what nanoseconds in 64 bits reach (the years 1678 to 2262).
  constexpr double kLimit = 9.2e12;
  std::int64_t ns = 0;
  if (v.is_number_integer()) {
    const std::int64_t ms = value.int64();
    // Checked before the multiplication, which could otherwise overflow: 9.2e12 * 1e6 is 9.2e18,
    // just under the 64-bit limit of about 9.22e18.
    if (ms > kLimit || ms < -kLimit) value.corrupted("The date is out of range.");
    ns = ms * 1'000'000;
  } else {
    const double ms = value.number();
    if (!std::isfinite(ms) || ms > kLimit || ms < -kLimit)
      value.corrupted("The date is out of range.");
    ns = std::llround(ms * 1e6);
  }
  return ShareDate(std::chrono::duration_cast<ShareDate::duration>(std::chrono::nanoseconds(ns)));
}

bool isPresent(const JsonReader& object, const std::string& key) {
  // has() comes first because at() throws for an absent key.
  return object.has(key) && !object.value().at(key).is_null();
}

std::optional<ShareDate> optionalDate(const JsonReader& object, const std::string& key) {
  if (!isPresent(object, key)) return std::nullopt;
  return date(object.member(key));
}

std::optional<std::string> optionalString(const JsonReader& object, const std::string& key) {
  if (!isPresent(object, key)) return std::nullopt;
  return object.member(key).string();
}

std::string encodeStrings(const std::vector<std::string>& list) { return json(list).dump(); }

std::vector<std::string> decodeStrings(std::string_view text) {
  const json parsed = JsonReader::parse(text);
  const JsonReader top(parsed, "");
  if (!parsed.is_array()) top.mismatch("an array");
  std::vector<std::string> list;
  for (std::size_t i = 0; i < parsed.size(); ++i) {
    list.push_back(JsonReader(parsed[i], "Index " + std::to_string(i)).string());
  }
  return list;
}

}  // namespace drive::sharejson
