/*
 * Writes a ReadingSchema out in several forms: words for the prompt, a GBNF grammar and a size in
 * bytes, and checks UTF-8 as it arrives in pieces. The grammar and the size are built from
 * parallel switches over the property type, valueRule and valueBytes, which take their lengths and
 * counts from lengthOf and countOf. A change to the shape of a rule therefore needs the matching
 * change in its byte count. The UTF-8 check is independent of the schema and keeps its state in
 * the caller's Utf8Cut.
 */
#include "Brevanto/model/ReadingGrammar.h"

#include <algorithm>

#include "Brevanto/platform/LanguageModel.h"

namespace brevanto::suggest {

namespace {

using Property = ReadingSchema::Property;
using Type = ReadingSchema::Type;

// Between tokens of the JSON: nothing, a space, or a line break with a little indent; bounded,
// so that a model that likes white space still ends.
constexpr const char* kSpaceRule = "ws ::= (\" \" | \"\\n\" [ ]{0,4})?\n";
// The longest match of kSpaceRule: one line break and four spaces.
constexpr std::size_t kSpaceBytes = 5;
// A character of a JSON string: anything but a quote, a backslash or a control character, or a
// short escape. No \u escapes: a lone surrogate would not read back.
constexpr const char* kCharRule = "char ::= [^\"\\\\\\x00-\\x1f\\x7f] | \"\\\\\" [\"\\\\/bfnrt]\n";
// One leading digit and up to eight more make kIntegerDigits, so the two must change together. The
// largest value, 999999999, fits a 32-bit int; leading zeros and "-0" are not admitted.
constexpr const char* kIntegerRule = "int ::= \"0\" | \"-\"? [1-9] [0-9]{0,8}\n";

std::size_t lengthOf(const Property& property) {
  // A maxLength of 0 is raised to 1.
  return std::max<std::size_t>(property.maxLength.value_or(kDefaultStringLength), 1);
}

std::size_t countOf(const Property& property) {
  // An exact count wins over a maximum when both are set.
  if (property.exactCount) return *property.exactCount;
  return property.maxCount.value_or(kDefaultListCount);
}

// A GBNF string literal of `text`, itself written as a JSON string.
std::string jsonLiteral(const std::string& text) {
  std::string out = "\"\\\"";
  for (const char c : text) {
    // Two layers of quoting meet here. For a quote the output gains \\\" which GBNF reads as the
    // two characters \" and JSON then reads as a plain quote.
    if (c == '"' || c == '\\') {
      // In JSON the character is escaped; in GBNF both backslash and character are.
      out += "\\\\\\";
      out += c;
    } else if (c == '\n') {
      // GBNF reads this as a backslash and an n, the JSON escape, not as a raw line break, which a
      // JSON string may not hold.
      out += "\\\\n";
    } else {
      out += c;
    }
  }
  return out + "\\\"\"";
}

std::string stringRule(std::size_t length) {
  // The repeat counts characters, not bytes, and a short escape counts as one.
  return "\"\\\"\" char{0," + std::to_string(length) + "} \"\\\"\"";
}

std::string valueRule(const Property& property) {
  switch (property.type) {
    case Type::integer:
      return "int";
    case Type::string: {
      if (property.oneOf.empty()) return stringRule(lengthOf(property));
      std::string out = "(";
      for (std::size_t i = 0; i < property.oneOf.size(); ++i) {
        if (i > 0) out += " | ";
        out += jsonLiteral(property.oneOf[i]);
      }
      return out + ")";
    }
    case Type::stringList: {
      const std::string item = stringRule(lengthOf(property));
      const std::size_t count = countOf(property);
      // Zero needs its own form, since both forms below would admit one item.
      if (count == 0) return "\"[\" ws \"]\"";
      const std::string more = "(ws \",\" ws " + item + ")";
      // With a count of 3, the exact form is an item and then {2} more; the other form is an
      // optional group of an item and {0,2} more, which gives none to three.
      if (property.exactCount) {
        std::string out = "\"[\" ws " + item;
        if (count > 1) out += " " + more + "{" + std::to_string(count - 1) + "}";
        return out + " ws \"]\"";
      }
      std::string out = "\"[\" ws (" + item;
      if (count > 1) out += " " + more + "{0," + std::to_string(count - 1) + "}";
      return out + ")? ws \"]\"";
    }
  }
  return "int";
}

std::size_t stringBytes(std::size_t length) {
  // Each character at most four bytes (an escape takes two).
  return 2 + 4 * length;
}

std::size_t valueBytes(const Property& property) {
  switch (property.type) {
    case Type::integer:
      return kIntegerDigits + 1;
    case Type::string: {
      if (property.oneOf.empty()) return stringBytes(lengthOf(property));
      std::size_t most = 0;
      // jsonLiteral turns a character into at most two bytes of the answer, hence the doubling;
      // the 2 is for the quotes.
      for (const auto& value : property.oneOf) most = std::max(most, value.size() * 2 + 2);
      return most;
    }
    case Type::stringList: {
      const std::size_t count = countOf(property);
      // Brackets with white space inside them, then the items, then a comma with white space on
      // both sides between items. Two strings of length 10 give 2 + 10 + 2 * 42 + 11 = 107.
      return 2 + 2 * kSpaceBytes + count * stringBytes(lengthOf(property)) +
             (count > 0 ? count - 1 : 0) * (1 + 2 * kSpaceBytes);
    }
  }
  return 0;
}

std::string typeText(const Property& property) {
  switch (property.type) {
    case Type::integer:
      return "a whole number";
    case Type::string: {
      if (property.oneOf.empty()) return "a string";
      std::string out = "a string, one of";
      for (std::size_t i = 0; i < property.oneOf.size(); ++i)
        out += (i == 0 ? " \"" : ", \"") + property.oneOf[i] + "\"";
      return out;
    }
    case Type::stringList:
      if (property.exactCount)
        return "a list of exactly " + std::to_string(*property.exactCount) + " strings";
      if (property.maxCount)
        return "a list of at most " + std::to_string(*property.maxCount) + " strings";
      return "a list of strings";
  }
  return {};
}

}  // namespace

std::string schemaText(const ReadingSchema& schema) {
  std::string out = "Answer with one JSON object and nothing else: " + schema.description +
                    " Its properties, in this order:";
  for (const auto& property : schema.properties)
    out += "\n- \"" + property.name + "\" (" + typeText(property) + "): " + property.description;
  return out;
}

std::string readingGrammar(const ReadingSchema& schema) {
  // White space is put after each token and never before one, so two ws never meet. A single
  // integer property n gives: root ::= "{" ws "\"n\"" ws ":" ws int ws "}".
  std::string root = "root ::= \"{\" ws";
  for (std::size_t i = 0; i < schema.properties.size(); ++i) {
    const Property& property = schema.properties[i];
    if (i > 0) root += " \",\" ws";
    root += " " + jsonLiteral(property.name) + " ws \":\" ws " + valueRule(property) + " ws";
  }
  root += " \"}\"\n";
  return root + kSpaceRule + kCharRule + kIntegerRule;
}

std::size_t answerByteBound(const ReadingSchema& schema) {
  std::size_t bytes = 2 + kSpaceBytes;
  for (const auto& property : schema.properties)
    bytes += 1 + property.name.size() * 2 + 2 + 1 + 3 * kSpaceBytes + valueBytes(property);
  return bytes;
}

bool utf8Continues(Utf8Cut& cut, std::string_view bytes) {
  for (const char c : bytes) {
    const auto byte = static_cast<std::uint8_t>(c);
    // A character may be split between calls: after E2 82 one byte is still needed, and AC in the
    // next call completes it.
    if (cut.needed > 0) {
      if (byte < cut.low || byte > cut.high) return false;
      --cut.needed;
      // Only the byte right after the lead has a narrowed range. The reset also matters for the
      // next lead, which narrows one end at most and relies on the other being at its default.
      cut.low = 0x80;
      cut.high = 0xBF;
      continue;
    }
    if (byte < 0x80) continue;
    // C0 and C1 are left out because they could only begin overlong forms of ASCII.
    if (byte >= 0xC2 && byte <= 0xDF) {
      cut.needed = 1;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      cut.needed = 2;
      if (byte == 0xE0) cut.low = 0xA0;   // no overlong forms
      if (byte == 0xED) cut.high = 0x9F;  // no surrogates
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      cut.needed = 3;
      // A smaller second byte would encode a code point below U+10000, which fits in three bytes.
      if (byte == 0xF0) cut.low = 0x90;
      if (byte == 0xF4) cut.high = 0x8F;  // nothing past U+10FFFF
    } else {
      // 0x80-0xC1 and 0xF5-0xFF never start a character.
      return false;
    }
  }
  return true;
}

bool validUtf8(std::string_view text) {
  Utf8Cut cut;
  // Text that stops inside a character passes the first test but still needs bytes, so it is
  // refused; empty text is valid.
  return utf8Continues(cut, text) && cut.needed == 0;
}

}  // namespace brevanto::suggest
