/*
 * Gets, sets and removes extended attributes with one system call each. A failed read becomes
 * none, a failed set or removal its errno. Values read pass through a repair that walks the bytes
 * once and judges each sequence by what its lead byte allows, so callers get valid UTF-8.
 */
#include "FinderExtension/Attributes.h"

#include <sys/xattr.h>

#include <cerrno>

namespace glimmark {

std::optional<std::string> readAttribute(const char* name, const std::string& path) {
  char buffer[kAttributeBuffer] = {};
  const ssize_t read = getxattr(path.c_str(), name, buffer, sizeof buffer);
  // ERANGE for too long a value ends here too, so no cut text is returned. An empty value gives 0
  // bytes and an empty string, not none.
  if (read < 0) return std::nullopt;
  return utf8Repaired(std::string(buffer, static_cast<std::size_t>(read)));
}

int setKeepAttribute(const std::string& path) {
  // Flags of 0 create or replace, so marking an item twice succeeds.
  return setxattr(path.c_str(), kKeepAttribute, "1", 1, 0) == 0 ? 0 : errno;
}

int removeKeepAttribute(const std::string& path) {
  return removexattr(path.c_str(), kKeepAttribute) == 0 ? 0 : errno;
}

std::string utf8Repaired(const std::string& bytes) {
  static const char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  std::size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead < 0x80) {
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;   // no overlong forms
      if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    }
    if (length == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    // A sequence cut short or broken is replaced as one maximal part, then reading goes on at
    // the byte that broke it.
    std::size_t taken = 1;
    while (taken < length && i + taken < bytes.size()) {
      const unsigned char next = byte(i + taken);
      const unsigned char from = taken == 1 ? low : 0x80;
      const unsigned char to = taken == 1 ? high : 0xBF;
      if (next < from || next > to) break;
      ++taken;
    }
    if (taken == length) {
      out.append(bytes, i, length);
    } else {
      out += kReplacement;
    }
    // E2 82 41 stops at 41 with two bytes taken: one replacement, then 41 is read as "A". ED A0 80
    // takes only ED, and A0 and 80 then each get their own.
    i += taken;
  }
  return out;
}

}  // namespace glimmark
