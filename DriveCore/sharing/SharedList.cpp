/*
 * Keeps the list of shares received from other people as a JSON file in the state folder, and
 * works out the names they are shown under. read() and write() wrap the decoder and encoder and
 * let no failure out as an exception. places() is separate from the file: it groups entries by
 * sender, settles one name for each sender, then gives that sender's items names that do not
 * clash. It depends only on the entries given, so the same list gives the same places.
 */
#include "DriveCore/sharing/SharedList.h"

#include <fcntl.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "DriveCore/common/NameKey.h"
#include "DriveCore/files/PathNames.h"
#include "DriveCore/platform/FileSystem.h"
#include "DriveCore/sharing/Base64.h"
#include "DriveCore/sharing/ShareJson.h"
#include "DriveCore/sharing/ShareText.h"

namespace drive {
namespace {

using json = nlohmann::json;

std::string lower(std::string_view text) { return normalizedLowercase(text); }

std::string asciiLower(std::string text) {
  // The cast matters: tolower() is undefined for negative values, which bytes above 127 can be in
  // a plain char.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

std::string encodeSharedList(const SharedList& list) {
  json entries = json::array();
  for (const SharedList::Entry& e : list.entries) {
    json item{{"id", e.item.id},
              {"secret", base64(e.item.secret.data(), e.item.secret.size())},
              {"salt", base64(e.item.salt)},
              {"name", e.item.name},
              {"folder", e.item.folder}};
    json entry{{"item", item}, {"from", e.from}, {"received", sharejson::dateValue(e.received)}};
    // Left out when absent, which the decoder reads back as no name.
    if (e.fromName) entry["fromName"] = *e.fromName;
    entries.push_back(entry);
  }
  return json{{"site", list.site}, {"entries", entries}}.dump();
}

// Throws on a missing field, a wrong type or bad base64, so one damaged entry rejects the whole
// list. Only fromName is lenient: anything but a string counts as absent.
SharedList decodeSharedList(std::string_view text) {
  const json o = json::parse(text);
  SharedList list;
  list.site = o.at("site").get<std::string>();
  for (const json& e : o.at("entries")) {
    SharedList::Entry entry;
    const json& item = e.at("item");
    entry.item.id = item.at("id").get<std::string>();
    const std::optional<Bytes> secret = dataFromBase64(item.at("secret").get<std::string>());
    const std::optional<Bytes> salt = dataFromBase64(item.at("salt").get<std::string>());
    if (!secret || !salt) throw std::runtime_error("bad bytes");
    entry.item.secret = SecretBytes(secret->begin(), secret->end());
    entry.item.salt = *salt;
    entry.item.name = item.at("name").get<std::string>();
    entry.item.folder = item.at("folder").get<bool>();
    entry.from = e.at("from").get<std::string>();
    if (e.contains("fromName") && e["fromName"].is_string()) entry.fromName = e["fromName"].get<std::string>();
    const json& received = e.at("received");
    // Milliseconds, whole or with a fraction; a fraction such as 1500.5 is cut to what ShareDate
    // can hold.
    if (received.is_number_integer()) {
      entry.received = ShareDate(std::chrono::milliseconds(received.get<std::int64_t>()));
    } else {
      entry.received = ShareDate(std::chrono::duration_cast<ShareDate::duration>(
          std::chrono::duration<double, std::milli>(received.get<double>())));
    }
    list.entries.push_back(std::move(entry));
  }
  return list;
}

// No file and an unreadable or damaged one give the same empty result.
std::optional<SharedList> SharedList::read(const std::string& stateDir) {
  try {
    const std::optional<Bytes> bytes = FileSystem::standard().readFile(
        AT_FDCWD, stateDir + "/" + fileName, FileSystem::Resolve::plain);
    if (!bytes) return std::nullopt;
    return decodeSharedList(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void SharedList::write(const std::string& stateDir) const {
  FileSystem& fs = FileSystem::standard();
  const std::string path = stateDir + "/" + fileName;
  try {
    // An empty list is stored as no file, so its site is not kept and a later read() finds
    // nothing.
    if (entries.empty()) {
      fs.remove(AT_FDCWD, path);
      return;
    }
    const Bytes bytes = bytesOf(encodeSharedList(*this));
    // JSON objects are written with sorted keys, so an unchanged list gives the same bytes and the
    // file is left alone.
    if (fs.readFile(AT_FDCWD, path, FileSystem::Resolve::plain) == bytes) return;
    UniqueFd dir = fs.openDirectory(AT_FDCWD, stateDir, FileSystem::Resolve::plain);
    fs.writeAtomically(dir.get(), dir.get(), fileName, bytes, 0600);
  } catch (const std::exception&) {
    // The previous file (or none) stays.
  }
}

namespace shared_places {

// Makes one usable path component. A slash becomes a colon, so "a/b" is "a:b" and not two levels.
// Both limits apply: 200 characters of three bytes each are cut on to 85, which is 255 bytes.
std::string cleanName(std::string_view text) {
  std::string replaced(text);
  std::replace(replaced.begin(), replaced.end(), '/', ':');
  std::string kept = share_text::trimmed(replaced, share_text::isWhiteSpace);
  // A name with a control character cannot be shown safely: it is not used.
  if (kept.empty() || kept == "." || kept == ".." || share_text::hasControl(kept)) return "Shared";
  return share_text::cutToBytes(share_text::firstCharacters(kept, 200), 255);
}

std::string displayName(const SharedList::Entry& entry) {
  std::string name = share_text::trimmed(entry.fromName.value_or(""), share_text::isBlank);
  // The sender's address stands in only when the name is blank.
  if (name.empty()) name = entry.from;
  return cleanName(name);
}

// Names are compared in lower case, so "Photo.jpg" clashes with "photo.jpg" and becomes "Photo
// 2.jpg", then "Photo 3.jpg". The result joins `used`, so one set must be passed for all the names
// of a folder.
std::string uniqueName(const std::string& name, std::set<std::string>& used) {
  std::string result = name;
  if (used.contains(lower(name))) {
    const std::string extension(path_names::extension(name));
    const std::string base(extension.empty() ? name : path_names::withoutExtension(name));
    for (int n = 2;; ++n) {
      // The tail " 2.jpg" takes 6 bytes and leaves 249 for the base.
      const std::string tail = " " + std::to_string(n) + (extension.empty() ? "" : "." + extension);
      // The number stays inside one name's 255 bytes.
      const std::string candidate =
          share_text::cutToBytes(base, tail.size() < 255 ? 255 - tail.size() : 0) + tail;
      if (!used.contains(lower(candidate))) {
        result = candidate;
        break;
      }
    }
  }
  used.insert(lower(result));
  return result;
}

std::map<std::string, Place> places(const std::vector<SharedList::Entry>& entries) {
  std::map<std::string, std::vector<const SharedList::Entry*>> groups;
  std::vector<std::string> order;
  for (const SharedList::Entry& e : entries) {
    // Senders that differ only in ASCII letter case are one person.
    const std::string key = asciiLower(e.from);
    if (!groups.contains(key)) order.push_back(key);
    groups[key].push_back(&e);
  }
  std::map<std::string, int> counts;
  std::map<std::string, std::string> display;
  for (const std::string& key : order) {
    // The first entry in list order names the person. All names are counted before any is final,
    // because a clash may come from a later sender.
    display[key] = displayName(*groups[key].front());
    ++counts[lower(display[key])];
  }
  std::map<std::string, Place> result;
  for (const std::string& key : order) {
    std::string person = display[key];
    // Two senders both shown as "Ann" become "Ann (key1)" and "Ann (key2)", each with its own key.
    if (counts[lower(person)] > 1) person = cleanName(person + " (" + key + ")");
    std::vector<const SharedList::Entry*> sorted = groups[key];
    // The oldest share keeps the plain name and later ones get numbers, so a new arrival does not
    // rename those before it. Equal times keep list order.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto* a, const auto* b) { return a->received < b->received; });
    // Fresh for each person: equal item names from different people do not clash.
    std::set<std::string> used;
    for (const SharedList::Entry* e : sorted) {
      result[e->item.id] = Place{person, uniqueName(cleanName(e->item.name), used)};
    }
  }
  return result;
}

}  // namespace shared_places

}  // namespace drive
