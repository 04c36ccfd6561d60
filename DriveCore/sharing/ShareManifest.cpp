/*
 * Turns manifests, public share information and upload descriptions into compact JSON, and reads
 * manifests, upload descriptions and the site's counters back. Encoding goes through
 * nlohmann::json, whose objects keep their keys sorted, so equal values give equal text. Decoding
 * parses the text, wraps it in a JsonReader that carries the path of the value being read, and
 * fills the struct field by field, so the first bad value ends it. Required keys are read straight
 * through member(); optional ones are tested for presence first. The functions share no state.
 */
#include "DriveCore/sharing/ShareManifest.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "DriveCore/config/DecodingError.h"
#include "DriveCore/sharing/Base64.h"
#include "DriveCore/sharing/ShareJson.h"

namespace drive {
namespace {

using detail::JsonReader;
using nlohmann::json;
using sharejson::isPresent;
using sharejson::optionalString;

json patchJson(const ShareManifest::Patch& p) {
  return json{{"id", p.id}, {"key", p.key}, {"size", p.size}};
}

json fileJson(const ShareManifest::File& f) {
  json o{{"path", f.path}, {"size", f.size}, {"modified", f.modified}};
  if (f.id) o["id"] = *f.id;
  if (f.key) o["key"] = *f.key;
  if (f.stream) o["stream"] = *f.stream;
  if (f.patches) {
    // Starting from an object writes an empty patch list as {}, which fileOf reads back as an
    // empty map; a default json value would be written as null and come back as absent.
    json patches = json::object();
    for (const auto& [index, patch] : *f.patches) patches[index] = patchJson(patch);
    o["patches"] = std::move(patches);
  }
  return o;
}

ShareManifest::Patch patchOf(const JsonReader& o) {
  return {o.member("id").string(), o.member("key").string(), o.member("size").uint64()};
}

ShareManifest::File fileOf(const JsonReader& o) {
  ShareManifest::File f;
  f.path = o.member("path").string();
  f.size = o.member("size").uint64();
  f.modified = o.member("modified").int64();
  f.id = optionalString(o, "id");
  f.key = optionalString(o, "key");
  if (isPresent(o, "stream")) f.stream = o.member("stream").boolean();
  if (isPresent(o, "patches")) {
    const JsonReader patches = o.member("patches");
    // items() also walks an array, with positions as keys, so without this test a list of patches
    // would be taken as patches "0", "1" and so on.
    if (!patches.value().is_object()) patches.mismatch("a dictionary");
    std::map<std::string, ShareManifest::Patch> list;
    for (const auto& [index, value] : patches.value().items()) {
      // The path grows with each level, so an error in patch 3 names a place ending in ".3".
      list.emplace(index, patchOf(JsonReader(value, patches.path() + "." + index)));
    }
    f.patches = std::move(list);
  }
  return f;
}

// dump() throws on a string that is not valid UTF-8, so such a name or note fails here and yields
// no bytes.
Bytes bytesOfJson(const json& value) { return bytesOf(value.dump()); }

// A view into the bytes, not a copy: it is valid only while they live unchanged.
std::string_view textOf(const Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

Bytes encodeManifest(const ShareManifest& m) {
  // An explicit array, so a manifest without files is written with [] and not null; decodeManifest
  // insists on an array.
  json files = json::array();
  for (const ShareManifest::File& file : m.files) files.push_back(fileJson(file));
  json o{{"v", m.v},           {"kind", rawValue(m.kind)},  {"name", m.name},
         {"folder", m.folder}, {"files", std::move(files)}, {"pending", m.pending}};
  if (m.from) o["from"] = *m.from;
  if (m.note) o["note"] = *m.note;
  return bytesOfJson(o);
}

ShareManifest decodeManifest(const Bytes& text) {
  const json parsed = JsonReader::parse(textOf(text));
  const JsonReader o(parsed, "");
  ShareManifest m;
  m.v = o.member("v").int64();
  const JsonReader kind = o.member("kind");
  const std::optional<ShareKind> parsedKind = shareKindOf(kind.string());
  // The dereference below relies on corrupted() not returning.
  if (!parsedKind) kind.corrupted("Cannot initialize ShareKind from invalid String value.");
  m.kind = *parsedKind;
  m.name = o.member("name").string();
  m.folder = o.member("folder").boolean();
  const JsonReader files = o.member("files");
  // An empty object also has size 0 and would pass for an empty file list without this test.
  if (!files.value().is_array()) files.mismatch("an array");
  for (std::size_t i = 0; i < files.value().size(); ++i) {
    m.files.push_back(fileOf(JsonReader(files.value()[i], "files.Index " + std::to_string(i))));
  }
  m.pending = o.member("pending").int64();
  m.from = optionalString(o, "from");
  m.note = optionalString(o, "note");
  return m;
}

// Takes the files in order and keeps two sets, names used by files and names used as folders. Each
// new path is tested against both, so a clash is found whichever of the two comes first.
bool hasClashingPaths(const ShareManifest& manifest) {
  std::set<std::string> files;
  std::set<std::string> folders;
  for (const ShareManifest::File& file : manifest.files) {
    std::vector<std::string_view> parts;
    const std::string_view path = file.path;
    bool shown = true;
    // Running up to and including size() handles a trailing "/": for "a/" the last round yields an
    // empty part, which is dropped. "a//b" and "a/b" both become the parts a, b.
    for (std::size_t start = 0; start <= path.size();) {
      const std::size_t slash = std::min(path.find('/', start), path.size());
      const std::string_view part = path.substr(start, slash - start);
      if (part == "." || part == "..") shown = false;
      if (!part.empty()) parts.push_back(part);
      start = slash + 1;
    }
    if (!shown || parts.empty()) continue;
    std::string prefix;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      if (i > 0) prefix += '/';
      prefix += parts[i];
      // With "d" already a file, "d/x" stops here at its prefix "d".
      if (files.contains(prefix)) return true;
      folders.insert(prefix);
    }
    std::string whole = prefix.empty() ? std::string() : prefix + '/';
    whole += parts.back();
    // The opposite order: "d/x" has put "d" among the folders, so a later file "d" is caught. A
    // failed insert means the same path twice.
    if (folders.contains(whole) || !files.insert(whole).second) return true;
  }
  return false;
}

std::string encodeShareInfo(const ShareInfo& info) {
  json o{{"kind", rawValue(info.kind)},
         {"password", info.hasPassword},
         {"salt", base64URL(info.salt)},
         {"iterations", info.iterations}};
  if (info.expires) {
    // Whole milliseconds, truncated toward zero.
    o["expires"] =
        std::chrono::duration_cast<std::chrono::milliseconds>(info.expires->time_since_epoch())
            .count();
  }
  return o.dump();
}

Bytes encodeUploadMeta(const ShareUploadMeta& meta) {
  json o{{"name", meta.name}, {"size", meta.size}};
  if (meta.path) o["path"] = *meta.path;
  return bytesOfJson(o);
}

ShareUploadMeta decodeUploadMeta(const Bytes& text) {
  const json parsed = JsonReader::parse(textOf(text));
  const JsonReader o(parsed, "");
  ShareUploadMeta meta;
  meta.name = o.member("name").string();
  meta.size = o.member("size").uint64();
  if (isPresent(o, "path")) {
    const JsonReader path = o.member("path");
    if (!path.value().is_array()) path.mismatch("an array");
    std::vector<std::string> names;
    for (std::size_t i = 0; i < path.value().size(); ++i) {
      names.push_back(JsonReader(path.value()[i], "path.Index " + std::to_string(i)).string());
    }
    // An empty array gives a present but empty path, distinct from an absent one.
    meta.path = std::move(names);
  }
  return meta;
}

ShareOnlineStats decodeOnlineStats(std::string_view text) {
  const json parsed = JsonReader::parse(text);
  const JsonReader o(parsed, "");
  ShareOnlineStats stats;
  stats.opens = o.member("opens").int64();
  // Read as a floating-point number, so a fraction of a millisecond is accepted.
  if (isPresent(o, "lastOpened")) stats.lastOpened = o.member("lastOpened").number();
  if (isPresent(o, "done")) stats.done = o.member("done").int64();
  return stats;
}

}  // namespace drive
