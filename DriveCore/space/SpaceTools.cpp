// Outside tools and last-used dates.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <pugixml.hpp>

#include "DriveCore/common/Errors.h"
#include "DriveCore/platform/ChildProcess.h"
#include "DriveCore/platform/FileSystem.h"
#include "DriveCore/platform/Places.h"
#include "DriveCore/space/SpaceScanner.h"

namespace drive {
namespace {

// A plain file (through links) this user may run. access(2) answers for the caller's ids,
// which the mode bits alone cannot.
bool isExecutableFile(const std::string& path) {
  std::optional<FileSystem::Status> status;
  try {
    status = FileSystem::standard().statusIfExists(AT_FDCWD, path, FileSystem::FinalLink::followed);
  } catch (const DriveError&) {
    // A path that can't be examined counts as not executable, so the tool search moves on to the
    // next folder instead of throwing.
    return false;
  }
  // The kind is tested as well because access(2) with X_OK also succeeds for a folder the user may
  // enter.
  return status && status->kind == FileSystem::Kind::file && ::access(path.c_str(), X_OK) == 0;
}

// Turns %XX escapes into single bytes, so "/a%20b" becomes "/a b". A '%' without two hex digits
// after it is kept as it stands, and '+' is not turned into a space.
std::string percentDecoded(const std::string& text) {
  std::string out;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '%' && at + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[at + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[at + 2]))) {
      // Both characters were checked as hex digits above, so stoi cannot throw here.
      out += static_cast<char>(std::stoi(text.substr(at + 1, 2), nullptr, 16));
      // Skips the two digits; the loop's own step then passes the '%'.
      at += 2;
    } else {
      out += text[at];
    }
  }
  return out;
}

// "2024-03-01T10:20:30Z" or with a fraction of a second; nothing for any other form.
std::optional<SpaceDate> parseXbelDate(const char* text) {
  std::tm parts{};
  // An absent attribute arrives as an empty string, which fails here and yields no date.
  const char* rest = ::strptime(text, "%Y-%m-%dT%H:%M:%S", &parts);
  if (!rest) return std::nullopt;
  while (*rest == '.' || std::isdigit(static_cast<unsigned char>(*rest))) ++rest;
  if (*rest != 'Z' || rest[1] != '\0') return std::nullopt;
  // The trailing Z means UTC, so timegm is needed; mktime would shift the result by the local
  // zone. The fraction skipped above is dropped.
  const std::time_t seconds = ::timegm(&parts);
  return std::chrono::system_clock::from_time_t(seconds);
}

}  // namespace

std::vector<std::string> SpaceScanner::toolFolders() {
  return {"/usr/bin", "/usr/local/bin", "/home/linuxbrew/.linuxbrew/bin",
          Places::fromEnvironment().home().string() + "/.docker/bin"};
}

ToolRunner SpaceScanner::toolRunner(std::vector<std::string> folders) {
  // The runner owns its folder list, so it stays usable after this call returns.
  return [folders = std::move(folders)](const std::string& tool,
                                        const std::vector<std::string>& arguments)
             -> std::optional<std::string> {
    // A name with a slash would leave the folders searched.
    if (tool.empty() || tool.find('/') != std::string::npos || tool == "." || tool == "..")
      return std::nullopt;
    for (const std::string& folder : folders) {
      const std::string candidate = folder + "/" + tool;
      if (!isExecutableFile(candidate)) continue;
      ChildOutcome outcome = runChild(ChildRun{candidate, arguments});
      // An unsuccessful run ends the search: a copy of the tool in a later folder is not tried.
      if (!outcome.succeeded()) return std::nullopt;
      return std::move(outcome.output);
    }
    return std::nullopt;
  };
}

// Built during static initialisation, so the home folder in its list is fixed from then on, and
// initialisers of statics in other source files must not rely on it.
const ToolRunner SpaceScanner::runTool = SpaceScanner::toolRunner(SpaceScanner::toolFolders());

// Parses the whole list on each call; a list that can't be loaded gives no date.
std::optional<SpaceDate> SpaceScanner::lastUsedDate(const std::string& path, const std::string& xbelFile) {
  pugi::xml_document document;
  if (!document.load_file(xbelFile.c_str())) return std::nullopt;
  std::optional<SpaceDate> newest;
  // Without an xbel root, pugixml yields an empty node and the loop body never runs.
  for (pugi::xml_node bookmark : document.child("xbel").children("bookmark")) {
    const std::string href = bookmark.attribute("href").as_string();
    if (href.rfind("file://", 0) != 0 || percentDecoded(href.substr(7)) != path) continue;
    for (const char* key : {"visited", "modified"}) {
      const auto date = parseXbelDate(bookmark.attribute(key).as_string());
      // Keeps looking after a match, since several bookmarks may name the same path.
      if (date && (!newest || *date > *newest)) newest = date;
    }
  }
  return newest;
}

std::optional<SpaceDate> SpaceScanner::lastUsedDate(const std::string& path) {
  return lastUsedDate(path, (Places::fromEnvironment().dataHome() / "recently-used.xbel").string());
}

}  // namespace drive
