/*
 * Puts together version texts from two sources: macros set at build time, and the key=value lines
 * of an os-release file. Missing parts lead to a shorter text rather than an error.
 */
#include "Brevanto/settings/VersionTexts.h"

#include <fstream>
#include <map>

#include "Brevanto/account/AccountCenter.h"

#ifndef BREVANTO_SHORT_VERSION
#define BREVANTO_SHORT_VERSION ""
#endif
#ifndef BREVANTO_BUILD_NUMBER
#define BREVANTO_BUILD_NUMBER ""
#endif

namespace brevanto::settings {

namespace {

std::optional<std::string> nonEmpty(const char* text) {
  return text[0] == '\0' ? std::nullopt : std::optional<std::string>(text);
}

// A value of os-release: unquoted, or in double or single quotes with backslash escapes.
std::string unquote(const std::string& value) {
  if (value.size() < 2 || (value.front() != '"' && value.front() != '\'') ||
      value.back() != value.front())
    return value;
  // The loop leaves out both outer quotes. A backslash is dropped and the next character kept, so
  // "a\"b" inside quotes gives a"b; one standing right before the closing quote stays.
  std::string out;
  for (std::size_t i = 1; i + 1 < value.size(); ++i) {
    if (value[i] == '\\' && i + 2 < value.size()) ++i;
    out += value[i];
  }
  return out;
}

}  // namespace

std::string appVersionText() {
  return brevanto::appVersionText(nonEmpty(BREVANTO_SHORT_VERSION), nonEmpty(BREVANTO_BUILD_NUMBER));
}

std::string systemVersionText(const std::filesystem::path& osRelease) {
  std::ifstream in(osRelease);
  std::map<std::string, std::string> fields;
  std::string line;
  while (std::getline(in, line)) {
    const auto equals = line.find('=');
    if (line.empty() || line[0] == '#' || equals == std::string::npos) continue;
    // The split is at the first "=", so a value may hold more of them. A repeated key keeps its
    // last value.
    fields[line.substr(0, equals)] = unquote(line.substr(equals + 1));
  }
  // A missing key reads as an empty string, as does every key when the file could not be opened.
  const std::string name = fields["NAME"], version = fields["VERSION_ID"];
  if (!name.empty() && !version.empty()) return name + " " + version;
  if (!fields["PRETTY_NAME"].empty()) return fields["PRETTY_NAME"];
  if (!name.empty()) return name;
  return "?";
}

}  // namespace brevanto::settings
