// The stand-in's format, finding stand-ins, and what may not be offloaded.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <pugixml.hpp>
#include <set>
#include <sstream>

#include "DriveCore/appbackup/OffloadAdmin.h"
#include "DriveCore/appbackup/OffloadShared.h"
#include "DriveCore/appbackup/Offloader.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/common/UnicodeText.h"
#include "DriveCore/platform/FileSystem.h"
#include "DriveCore/platform/Places.h"
#include "DriveCore/platform/Siblings.h"
#include "DriveCore/space/DesktopEntries.h"
#include "DriveCore/space/DiskMapper.h"
#include "DriveCore/space/SpaceCleaner.h"

namespace drive {
namespace {

// The stand-in's layout keeps the specified folder names: they are a file format, never a text.
constexpr const char* kScriptFolder = "Contents/MacOS";

// Looks at each character of the input once, so an ampersand it has just written is not escaped
// again: R&D gives R&amp;D. Quotes stay as they are, because keyString puts the result between
// tags and not inside an attribute.
std::string xmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// Writes UTC in whole seconds, the form dateOf reads back: 86400 seconds after 1970 gives
// 1970-01-02T00:00:00Z. Fractions of a second are lost, so a date read back can differ slightly
// from the one in memory.
std::string dateText(OffloadedApp::Date date) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(date);
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  // A four-digit year makes 20 characters and a closing zero, which fits.
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return buffer;
}

// Undoes dateText. timegm takes the fields as UTC, so the computer's time zone does not shift the
// result.
std::optional<OffloadedApp::Date> dateOf(const std::string& text) {
  std::tm parts{};
  const char* rest = ::strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &parts);
  // strptime returns null on a mismatch and otherwise the place where it stopped, so text left
  // over after the Z is refused too.
  if (!rest || *rest != '\0') return std::nullopt;
  return std::chrono::system_clock::from_time_t(::timegm(&parts));
}

// Puts the value element straight after its key, the order recordOfPlist relies on when it takes
// the key's next sibling as the value.
void keyString(std::ostringstream& out, const std::string& indent, const std::string& key, const std::string& value) {
  out << indent << "<key>" << xmlEscaped(key) << "</key>\n" << indent << "<string>" << xmlEscaped(value) << "</string>\n";
}

// statusOrNone reports a symbolic link as a link, so a link that leads to a folder gives false, as
// a missing path does.
bool isRealFolder(const std::string& path) {
  const auto status = FileSystem::standard().statusOrNone(AT_FDCWD, path);
  return status && status->kind == FileSystem::Kind::directory;
}

// A link whose target is gone still counts, since the link itself occupies the name.
bool anythingThere(const std::string& path) {
  return FileSystem::standard().statusOrNone(AT_FDCWD, path).has_value();
}

// The names in a folder, sorted; none when it cannot be read.
std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  try {
    FileSystem& fs = FileSystem::standard();
    names = fs.list(fs.open(AT_FDCWD, folder, O_RDONLY | O_DIRECTORY).get());
  } catch (const DriveError&) {
    // The assignment did not happen, so the list is still empty; a caller cannot tell an
    // unreadable folder from an empty one.
    return names;
  }
  // Gives the callers a fixed order: findStandIn takes the first match, and offloaded keeps this
  // order among equal dates.
  std::sort(names.begin(), names.end());
  return names;
}

// Nothing means that the file could not be opened; an empty file gives an empty text.
std::optional<std::string> readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Goes through the package lists until one holds the folder as a whole line. A line for
// /opt/editor/bin alone does not match /opt/editor. When the lists' folder cannot be read, the
// answer is false.
bool dpkgLists(const std::string& folder) {
  for (const std::string& name : namesIn("/var/lib/dpkg/info")) {
    // The length test comes first: for a shorter name size() - 5 would wrap round and compare
    // would throw.
    if (name.size() < 5 || name.compare(name.size() - 5, 5, ".list") != 0) continue;
    std::ifstream in("/var/lib/dpkg/info/" + name);
    for (std::string line; std::getline(in, line);)
      if (line == folder) return true;
  }
  return false;
}

void writeWhole(const std::string& path, const std::string& text, mode_t mode) {
  FileSystem& fs = FileSystem::standard();
  // The mode counts when the file is created; a file already there keeps its mode and loses its
  // content.
  UniqueFd fd = fs.open(AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, mode);
  const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
  // A write may take fewer bytes than it was offered, so the next one goes on from where the last
  // stopped. An empty text makes no write and leaves an empty file.
  for (std::size_t done = 0; done < text.size();) done += fs.write(fd.get(), data + done, text.size() - done);
}

}  // namespace

// ---- The format

namespace detail {

// Drops what does not fit and puts nothing in its place: "My App_2" gives "MyApp2". Going by
// characters and not bytes keeps letters of several bytes whole.
std::string identifierText(const std::string& text) {
  std::string out;
  for (const std::string& character : unicode_text::characters(text))
    if (character == "." || character == "-" || unicode_text::isLetter(character) || unicode_text::isNumber(character))
      out += character;
  return out;
}

// Works on bytes, and unsigned ones: isalnum must not get a negative value, and c >> 4 must stay
// within 0 to 15 to index the digits. A space (0x20) becomes %20 and a single quote (0x27) becomes
// %27, so the result cannot end the quoted text that standInScript puts it in.
std::string percentEncodedPath(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string standInPlist(const OffloadedApp& r) {
  std::ostringstream out;
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n<dict>\n";
  const std::string in = "\t";
  // An app without a bundle ID is identified by its name, cut down to the characters
  // identifierText keeps.
  keyString(out, in, "CFBundleIdentifier", "com.orvane.drive.standin." + identifierText(r.bundleID.value_or(r.name)));
  keyString(out, in, "CFBundleName", r.name);
  keyString(out, in, "CFBundleDisplayName", r.name);
  // Must stay the name of the script that writeStandIn puts into kScriptFolder.
  keyString(out, in, "CFBundleExecutable", "bring-back");
  keyString(out, in, "CFBundlePackageType", "APPL");
  // The fallback serves the bundle's own key; the record below leaves an unknown version out, so
  // it reads back as unknown and not as 1.0.
  keyString(out, in, "CFBundleShortVersionString", r.version.value_or("1.0"));
  keyString(out, in, "CFBundleVersion", "1");
  out << in << "<key>LSUIElement</key>\n" << in << "<true/>\n";
  out << in << "<key>" << AppOffloader::kStandInKey << "</key>\n" << in << "<dict>\n";
  const std::string in2 = "\t\t";
  keyString(out, in2, "archive", r.archive);
  if (r.bundleID) keyString(out, in2, "bundleID", *r.bundleID);
  out << in2 << "<key>bytes</key>\n" << in2 << "<integer>" << r.bytes << "</integer>\n";
  out << in2 << "<key>files</key>\n" << in2 << "<integer>" << r.files << "</integer>\n";
  keyString(out, in2, "name", r.name);
  out << in2 << "<key>offloadedAt</key>\n" << in2 << "<date>" << dateText(r.offloadedAt) << "</date>\n";
  // A property list keeps a truth value in the element's name, which is why the reader compares
  // names here and not content.
  out << in2 << "<key>ownedBySystem</key>\n" << in2 << (r.ownedBySystem ? "<true/>" : "<false/>") << "\n";
  keyString(out, in2, "path", r.path);
  if (r.version) keyString(out, in2, "version", *r.version);
  out << in << "</dict>\n</dict>\n</plist>\n";
  return out.str();
}

// Gives a record only when each required key is there with the right element type; anything else,
// such as an ordinary app's property list, gives nothing. bundleID and version may be absent, and
// one of the wrong type counts as absent.
std::optional<OffloadedApp> recordOfPlist(const std::string& xml) {
  pugi::xml_document document;
  if (!document.load_buffer(xml.data(), xml.size())) return std::nullopt;
  // pugixml answers a missing child with an empty node, so the chain needs no checks and ends in
  // the test of record below.
  const pugi::xml_node top = document.child("plist").child("dict");
  pugi::xml_node record;
  // The plain next_sibling() lands on the value element because pugixml drops white space between
  // elements by default. If the key occurs twice, the last one counts.
  for (pugi::xml_node key = top.child("key"); key; key = key.next_sibling("key"))
    if (std::string(key.child_value()) == AppOffloader::kStandInKey) record = key.next_sibling();
  if (!record || std::string(record.name()) != "dict") return std::nullopt;
  std::map<std::string, pugi::xml_node> values;
  for (pugi::xml_node key = record.child("key"); key; key = key.next_sibling("key"))
    values[key.child_value()] = key.next_sibling();
  auto text = [&](const char* key) -> std::optional<std::string> {
    const auto found = values.find(key);
    if (found == values.end() || std::string(found->second.name()) != "string") return std::nullopt;
    return std::string(found->second.child_value());
  };
  // The whole content must be a number: for "12x" stoll uses 2 of 3 characters, which is refused.
  // Empty and too large values make stoll throw and also come back as nothing.
  auto integer = [&](const char* key) -> std::optional<long long> {
    const auto found = values.find(key);
    if (found == values.end() || std::string(found->second.name()) != "integer") return std::nullopt;
    try {
      std::size_t used = 0;
      const std::string digits = found->second.child_value();
      const long long value = std::stoll(digits, &used);
      if (used != digits.size()) return std::nullopt;
      return value;
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  const auto date = values.find("offloadedAt");
  const auto owned = values.find("ownedBySystem");
  const auto path = text("path"), name = text("name"), archive = text("archive");
  const auto bytes = integer("bytes"), files = integer("files");
  // A negative size has to stop here, as the cast to an unsigned type below would turn -1 into
  // 18446744073709551615.
  if (!path || !name || !archive || !bytes || *bytes < 0 || !files || date == values.end() ||
      std::string(date->second.name()) != "date" || owned == values.end())
    return std::nullopt;
  const std::string ownedTag = owned->second.name();
  const auto when = dateOf(date->second.child_value());
  if (!when || (ownedTag != "true" && ownedTag != "false")) return std::nullopt;
  OffloadedApp r;
  r.path = *path;
  r.name = *name;
  r.bundleID = text("bundleID");
  r.version = text("version");
  r.archive = *archive;
  r.bytes = static_cast<std::uint64_t>(*bytes);
  r.files = *files;
  r.offloadedAt = *when;
  r.ownedBySystem = ownedTag == "true";
  return r;
}

// The path goes in percent-encoded, so /opt/My App is asked for as app=/opt/My%20App. The scheme
// goes between the single quotes as given and must hold no quote itself.
std::string standInScript(const OffloadedApp& r, const std::string& scheme) {
  // A line break in the name would end the comment and run the rest as a command.
  std::string name;
  // The byte is unsigned so that the parts of UTF-8 letters, 0x80 and above, pass the test and
  // stay in the name.
  for (unsigned char c : r.name)
    if (c >= 0x20 && c != 0x7f) name += static_cast<char>(c);
  return "#!/bin/sh\n# Made by Brevanto: " + name + " is in the drive. This asks for it back.\nexec /usr/bin/xdg-open '" +
         scheme + "://bring-back?app=" + percentEncodedPath(r.path) + "'\n";
}

}  // namespace detail

// ---- Options

AppOffloadOptions::AppOffloadOptions(std::string applications, std::string drive)
    : applications(std::move(applications)), drive(std::move(drive)) {
  // These are functions and not values, so stored state and free space are asked for at each call,
  // not fixed when the options are made.
  isStored = [](const std::string& file) { return SpaceCleaner::driveSaysStored(file); };
  freeOnMac = [] { return AppOffloader::freeSpace("/"); };
  entryFolders = DiskMapper::standardDesktopEntryFolders();
  packaged = dpkgLists;
  temporary = Places::fromEnvironment().cacheHome().string();
  adminHelper = siblingPath(Sibling::adminHelper).string();
}

// Nothing means the space is unknown, which a caller must keep apart from zero bytes free.
std::optional<std::uint64_t> AppOffloader::freeSpace(const std::string& path) {
  try {
    return FileSystem::standard().availableSpace(path);
  } catch (const DriveError&) {
    return std::nullopt;
  }
}

// ---- Reading stand-ins

std::optional<OffloadedApp> AppOffloader::standIn(const std::string& app) const {
  if (!isRealFolder(app)) return std::nullopt;
  const auto text = readText(app + "/Contents/Info.plist");
  if (!text) return std::nullopt;
  return detail::recordOfPlist(*text);
}

std::optional<AppOffloader::Found> AppOffloader::findStandIn(const std::string& app) const {
  const std::string place = detail::standardized(app);
  if (auto record = standIn(place)) return Found{std::move(*record), place};
  if (anythingThere(place)) return std::nullopt;
  // An offload that removed the app but could not move its stand-in in left it hidden.
  const std::string prefix = "." + detail::lastComponent(place) + ".standin-";
  for (const std::string& name : namesIn(options_.applications)) {
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string hidden = options_.applications + "/" + name;
    // The hidden name holds just the app's last path component, so the path in the record decides
    // whether it belongs to this app.
    if (auto record = standIn(hidden); record && record->path == place) return Found{std::move(*record), hidden};
  }
  return std::nullopt;
}

std::vector<OffloadedApp> AppOffloader::offloaded() const {
  std::vector<OffloadedApp> records;
  for (const std::string& name : namesIn(options_.applications)) {
    const std::string path = options_.applications + "/" + name;
    auto record = standIn(path);
    if (!record) continue;
    if (name[0] == '.') {
      // Only while nothing stands at the app's place: otherwise it is a leftover of an
      // offload that stopped before the app was removed.
      if (anythingThere(record->path)) continue;
    }
    records.push_back(std::move(*record));
  }
  // Newest first. Dates are kept in whole seconds, so equal ones can occur; the stable sort leaves
  // those in name order.
  std::stable_sort(records.begin(), records.end(),
                   [](const OffloadedApp& a, const OffloadedApp& b) { return a.offloadedAt > b.offloadedAt; });
  return records;
}

std::string AppOffloader::displayName(const std::string& app) const {
  const std::string place = detail::standardized(app);
  const auto entries =
      appEntries(options_.entryFolders, {detail::standardized(options_.applications)});
  if (const AppEntry* entry = entryFor(entries, place)) return entry->name;
  return detail::lastComponent(place);
}

// Nothing means the app may be offloaded; otherwise the text is the reason to show. The first
// failing test decides, and later tests build on earlier ones.
std::optional<std::string> AppOffloader::refusal(const std::string& app) const {
  const std::string place = detail::standardized(app);
  const std::string apps = detail::standardized(options_.applications);
  const auto entries = appEntries(options_.entryFolders, {apps});
  const AppEntry* entry = entryFor(entries, place);
  const std::string name = entry ? entry->name : detail::lastComponent(place);
  if (std::filesystem::path(place).parent_path().string() != apps ||
      detail::lastComponent(place)[0] == '.')
    return name + " is not straight inside " + apps;
  if (!isRealFolder(place)) return name + " is not an app on this computer";
  if (standIn(place)) return name + " is already in the drive";
  // Must stay ahead of the test of entry->id, which uses the pointer.
  if (!entry) return name + " is not an app on this computer";
  // size() counts bytes, so a letter that takes two bytes in UTF-8 counts twice.
  if (detail::lastComponent(place).size() > kAdminLongestName)
    return name + " has a folder name too long to be offloaded (the longest is " +
           std::to_string(kAdminLongestName) + " bytes)";
  // 11 is the length of the prefix with its closing dot.
  if (entry->id.compare(0, 11, "com.orvane.") == 0) return name + " is this app";
  // An unset function means this test is left out; the same holds for isRunning.
  if (options_.packaged && options_.packaged(place)) return name + " comes with the system";
  if (options_.isRunning && options_.isRunning(place)) return name + " is open. Quit it first.";
  return std::nullopt;
}

// ---- Writing a stand-in

void AppOffloader::writeStandIn(const OffloadedApp& record, const std::string& at,
                                const std::optional<Bytes>& icon) const {
  FileSystem& fs = FileSystem::standard();
  fs.makeDirectories(AT_FDCWD, at + "/" + kScriptFolder, 0755, FileSystem::Resolve::plain);
  writeWhole(at + "/Contents/Info.plist", detail::standInPlist(record), 0644);
  const std::string script = detail::standInScript(record, options_.scheme);
  UniqueFd macos = fs.openDirectory(AT_FDCWD, at + "/" + kScriptFolder, FileSystem::Resolve::plain);
  fs.writeAtomically(macos.get(), macos.get(), "bring-back", Bytes(script.begin(), script.end()), 0755);
  // A mode given at creation is subject to the umask; setting it afterwards makes it 0755 whatever
  // the umask is.
  fs.changeMode(AT_FDCWD, at + "/" + kScriptFolder + "/bring-back", 0755);
  // The menu entry starts a program inside the app's folder: that path now starts the script.
  const auto entries =
      appEntries(options_.entryFolders, {detail::standardized(options_.applications)});
  for (const AppEntry& entry : entries) {
    if (entry.folder != record.path) continue;
    for (const std::string& program : entry.programs) {
      // For the path /opt/editor and the program /opt/editor/bin/editor this skips 11 + 1
      // characters and leaves bin/editor. It relies on the entry's programs lying below its
      // folder.
      const std::string inside = program.substr(record.path.size() + 1);
      if (inside.empty() || inside.rfind("Contents/", 0) == 0) continue;
      const std::filesystem::path link = std::filesystem::path(at) / inside;
      if (inside.find('/') != std::string::npos)
        fs.makeDirectories(AT_FDCWD, link.parent_path().string(), 0755, FileSystem::Resolve::plain);
      std::string target = std::string(kScriptFolder) + "/bring-back";
      for (std::size_t slash = inside.find('/'); slash != std::string::npos; slash = inside.find('/', slash + 1))
        target = "../" + target;
      try {
        fs.makeSymbolicLink(target, AT_FDCWD, link.string());
      } catch (const DriveError& error) {
        // Two entries, or one entry twice, may name the same program; the link already there
        // serves both.
        if (error.code() != EEXIST) throw;
      }
    }
  }
  if (icon) {
    fs.makeDirectories(AT_FDCWD, at + "/Contents/Resources", 0755, FileSystem::Resolve::plain);
    writeWhole(at + "/" + kIconFile, std::string(icon->begin(), icon->end()), 0644);
  }
}

}  // namespace drive
