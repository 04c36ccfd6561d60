// What the on-device model is told and held to for one reading: the schema written out for the
// prompt, a GBNF grammar that admits only a whole reading (properties in order, their types,
// one-of lists, counts and a length bound on every string and number, so that every answer
// ends), the most bytes such an answer can take, and the UTF-8 check the answer's bytes pass as
// they come. Plain functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace brevanto {

struct ReadingSchema;

namespace suggest {

// Bounds for what a reading does not bound itself.
inline constexpr std::size_t kDefaultStringLength = 120;  // characters
inline constexpr std::size_t kDefaultListCount = 16;
inline constexpr std::size_t kIntegerDigits = 9;

// The schema as the prompt tells it: the reading's description, then each property in order
// with its type, guides and description.
std::string schemaText(const ReadingSchema& schema);
// A GBNF grammar whose rule "root" admits exactly the JSON objects that are whole readings.
std::string readingGrammar(const ReadingSchema& schema);
// The most bytes an answer admitted by readingGrammar can have.
std::size_t answerByteBound(const ReadingSchema& schema);

// Where a UTF-8 text stands after some of its bytes: how many continuation bytes the last
// character still needs, and the range the next one must lie in.
struct Utf8Cut {
  std::uint8_t needed = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  friend bool operator==(const Utf8Cut&, const Utf8Cut&) = default;
};
// Appends `bytes` to a text standing at `cut`: false (and `cut` unspecified) when they make it
// invalid UTF-8 (a byte that never starts a character, a stray continuation byte, an overlong
// form, a surrogate, a code point past U+10FFFF).
bool utf8Continues(Utf8Cut& cut, std::string_view bytes);
// Whole and valid UTF-8.
bool validUtf8(std::string_view text);

}  // namespace suggest
}  // namespace brevanto
