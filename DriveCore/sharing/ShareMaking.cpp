// Making links and file requests, and the views of the drive's catalog they rest on.
#include <unicode/utf8.h>

#include <algorithm>

#include "DriveCore/catalog/Catalog.h"
#include "DriveCore/common/Hex.h"
#include "DriveCore/common/UnicodeText.h"
#include "DriveCore/engine/Drive.h"
#include "DriveCore/files/PathNames.h"
#include "DriveCore/sharing/Base64.h"
#include "DriveCore/sharing/ShareEngine.h"
#include "DriveCore/sharing/ShareText.h"

namespace drive {
namespace {

// 55 characters, without the easily misread I, O, i, l, o, 0 and 1.
constexpr std::string_view kPasswordAlphabet =
    "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghjkmnpqrstuvwxyz23456789";
// One row above the maximum lets buildManifest tell a folder with exactly maxFiles files from a
// larger one without asking for the whole tree.
constexpr std::int64_t kTreeLimit = ShareEngine::maxFiles + 1;
// Bounds the walk up in isInRecentlyDeleted, so that even a loop among parents ends.
constexpr int kMostParents = 4096;

bool isDotOrWhite(char32_t c) { return c == U'.' || share_text::isWhiteSpace(c); }
bool isSpaceOrTab(char32_t c) { return c == U' ' || c == U'\t'; }

std::optional<std::string> cleanedNote(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string kept = share_text::trimmed(*text, share_text::isWhiteSpace);
  if (kept.empty()) return std::nullopt;
  return share_text::firstCharacters(kept, 500);
}

}  // namespace

std::string ShareEngine::newPassword() {
  constexpr unsigned limit = 256 - (256 % kPasswordAlphabet.size());  // 220
  std::string picked;
  while (picked.size() < 20) {
    for (std::uint8_t b : randomBytes(32)) {
      // Bytes from 220 up are dropped because 220 = 4 * 55: each character then stands for exactly
      // four byte values, and all are equally likely. Byte 60 gives index 5, 'F'. If fewer than 20
      // characters have been picked after a batch of 32, the outer loop draws another.
      if (b >= limit) continue;
      picked += kPasswordAlphabet[b % kPasswordAlphabet.size()];
      if (picked.size() == 20) break;
    }
  }
  std::string out;
  for (std::size_t i = 0; i < picked.size(); i += 4) {
    if (!out.empty()) out += '-';
    out += picked.substr(i, 4);
  }
  return out;
}

// Fills in what links and requests have in common: a new id, secret and salt, the creation time
// and the current iteration count. The caller sets the rest and must call append, since nothing is
// stored here.
ShareRecord ShareEngine::newRecord(ShareKind kind) const {
  ShareRecord r;
  r.id = newShareID();
  r.kind = kind;
  r.created = now();
  const Bytes secret = randomBytes(kShareSecretSize);
  r.secret = SecretBytes(secret.begin(), secret.end());
  r.salt = randomBytes(kShareSaltSize);
  r.iterations = ShareKeys::iterations;
  return r;
}

void ShareEngine::append(const ShareRecord& record) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    records_.push_back(record);
  }
  save();
}

ShareRecord ShareEngine::createLink(ItemID item, std::optional<ShareDate> expires,
                                    std::string_view password) {
  // The trimmed password is both measured and stored, so blanks at its ends neither count toward
  // the minimum nor become part of the key material. The minimum is in characters, not bytes.
  std::string kept = share_text::trimmed(password, share_text::isBlank);
  if (unicode_text::characterCount(kept) < static_cast<std::size_t>(shortestPassword)) {
    throw ShareProblem("The password needs at least " + std::to_string(shortestPassword) +
                       " characters.");
  }
  return makeLink(item, expires, std::move(kept), std::nullopt);
}

ShareRecord ShareEngine::createPersonLink(ItemID item, std::string_view person) {
  return makeLink(item, std::nullopt, std::nullopt, std::string(person));
}

ShareRecord ShareEngine::makeLink(ItemID item, std::optional<ShareDate> expires,
                                  std::optional<std::string> password,
                                  std::optional<std::string> person) {
  const std::optional<ItemRecord> found = catalog_->item(item);
  if (!found) throw ShareProblem("That is not in the drive.");
  if (found->id == Catalog::rootID) {
    throw ShareProblem("The whole drive cannot be shared. Share a folder in it.");
  }
  if (isInRecentlyDeleted(found->id)) {
    throw ShareProblem("Something in Recently Deleted cannot be shared. Put it back first.");
  }
  if (found->type == ItemType::symlink || found->state == ItemState::localOnly ||
      found->name.rfind('.', 0) == 0) {
    throw ShareProblem(found->name + " cannot be shared.");
  }
  ShareRecord record = newRecord(ShareKind::link);
  record.item = found->id;
  record.name = found->name;
  record.isFolder = found->isDirectory();
  record.expires = expires;
  if (password) record.password = SecretString(*password);
  record.person = std::move(person);
  // Run only for its exceptions, for example too many files; the result is dropped. It has to
  // precede append, or a failed link would already be in the records.
  buildManifest(record);  // a link that cannot be read is not made
  append(record);
  return record;
}

ShareRecord ShareEngine::createRequest(std::string_view name, std::optional<std::string> from,
                                       std::optional<std::string> note,
                                       std::optional<ShareDate> expires,
                                       std::optional<std::string> password,
                                       std::optional<std::string> person) {
  // Tested on the raw name because safeName never returns an empty text: "..." would otherwise
  // become a request called "file".
  if (share_text::trimmed(name, isDotOrWhite).empty()) {
    throw ShareProblem("Give the request a name.");
  }
  const std::string safe = safeName(name);
  const std::string key = unicode_text::foldedKey(safe);
  // Held until the record is appended, so two calls at the same time cannot both find the name
  // free. It is a separate mutex from lock_, which append takes itself.
  std::lock_guard<std::mutex> one(requestLock_);
  for (const ShareRecord& other : all()) {
    if (other.kind == ShareKind::request && unicode_text::foldedKey(other.name) == key) {
      throw ShareProblem("There is already a request called " + safe + ".");
    }
  }
  ShareRecord record = newRecord(ShareKind::request);
  record.name = safe;
  record.isFolder = true;
  record.expires = expires;
  if (password && !password->empty()) record.password = SecretString(*password);
  record.from = cleanedNote(from);
  record.note = cleanedNote(note);
  record.person = std::move(person);
  append(record);
  return record;
}

ItemRecord ShareEngine::item(std::string_view path) {
  std::optional<ItemRecord> current = catalog_->item(Catalog::rootID);
  std::size_t start = 0;
  // The last piece sets start to path.size() + 1, which ends the loop. Empty pieces and "." are
  // skipped, so "/a//b/" finds the same item as "a/b", and an empty path gives the root. ".." is
  // passed to lookup like any other name.
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view piece = path.substr(start, slash - start);
    start = slash + 1;
    if (piece.empty() || piece == ".") continue;
    if (!current) throw ShareProblem("That is not in the drive.");
    current = catalog_->lookup(current->id, piece);
  }
  if (!current) throw ShareProblem("That is not in the drive.");
  return *current;
}

// None stands alike for an unknown item, one in Recently Deleted, an empty path and a catalog
// error, so callers cannot tell these apart.
std::optional<std::string> ShareEngine::path(ItemID item) {
  try {
    if (!catalog_->item(item)) return std::nullopt;
    if (isInRecentlyDeleted(item)) return std::nullopt;
    std::string path = catalog_->path(item);
    if (path.empty()) return std::nullopt;
    return path;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<ItemID> ShareEngine::recentlyDeletedID() {
  try {
    const std::optional<ItemRecord> trash = catalog_->lookup(Catalog::rootID, Drive::trashFolderName);
    if (!trash) return std::nullopt;
    return trash->id;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Climbs from the item through its parents until it meets the trash folder or the root; the trash
// folder itself counts as inside. False also comes back when a record is missing or the catalog
// throws, so it does not prove that the item exists.
bool ShareEngine::isInRecentlyDeleted(ItemID item) {
  const std::optional<ItemID> trash = recentlyDeletedID();
  if (!trash) return false;
  ItemID current = item;
  for (int step = 0; step < kMostParents; ++step) {
    if (current == *trash) return true;
    if (current == Catalog::rootID) return false;
    std::optional<ItemRecord> record;
    try {
      record = catalog_->item(current);
    } catch (const std::exception&) {
      return false;
    }
    if (!record) return false;
    current = record->parent;
  }
  return false;
}

std::string ShareEngine::safeName(std::string_view name) {
  const std::string normal = share_text::nfc(name);
  std::string replaced;
  for (std::size_t at = 0; at < normal.size();) {
    const std::size_t from = at;
    UChar32 c = 0;
    std::int32_t i = static_cast<std::int32_t>(at);
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(normal.data()), i,
            static_cast<std::int32_t>(normal.size()), c);
    at = static_cast<std::size_t>(i);
    const char32_t cp = c < 0 ? 0xFFFD : static_cast<char32_t>(c);
    if (cp == U'/' || cp == U':' || cp == U'\\' || share_text::isControlOrBreak(cp) ||
        cp == 0x85 || cp == 0x0B || cp == 0x0C) {
      replaced += '-';
    } else if (share_text::isBidiControl(cp)) {
      // Left out: the name then reads in the order its characters are stored.
    } else {
      replaced.append(normal, from, at - from);
    }
  }
  std::string text = share_text::trimmed(replaced, isSpaceOrTab);
  // Dropping leading dots can bare a blank, hence the second trim: ".. a" becomes " a", then "a".
  const std::size_t dots = text.find_first_not_of('.');
  text = dots == std::string::npos ? std::string() : text.substr(dots);
  text = share_text::trimmed(text, isSpaceOrTab);
  // Sizes are in bytes. A base of at most 180, a dot and an extension of at most 16 make 197,
  // within the limit of 200; a longer extension is dropped.
  if (text.size() > 200) {
    const std::string extension(path_names::extension(text));
    const std::string base = share_text::cutToBytes(
        extension.empty() ? std::string_view(text) : path_names::withoutExtension(text), 180);
    text = !extension.empty() && extension.size() <= 16 ? base + "." + extension : base;
  }
  return text.empty() ? "file" : text;
}

ShareSummary ShareEngine::summary(const ShareRecord& record) {
  if (record.kind == ShareKind::request) return {};
  // Builds the full manifest on each call just to count it. A std::exception from it is reported
  // as missing rather than passed on.
  try {
    const Built built = buildManifest(record);
    ShareSummary s;
    s.files = static_cast<std::int64_t>(built.manifest.files.size());
    for (const ShareManifest::File& f : built.manifest.files) s.bytes += f.size;
    s.pending = built.manifest.pending;
    return s;
  } catch (const std::exception&) {
    ShareSummary s;
    s.missing = true;
    return s;
  }
}

ShareEngine::Built ShareEngine::buildManifest(const ShareRecord& record) {
  Built built;
  ShareManifest& m = built.manifest;
  m.v = 1;
  // A request's manifest comes from the record alone: it lists no files and the catalog is not
  // asked.
  if (record.kind == ShareKind::request) {
    m.kind = ShareKind::request;
    m.name = record.name;
    m.folder = true;
    m.from = record.from;
    m.note = record.note;
    return built;
  }
  const std::optional<ItemRecord> item = catalog_->item(record.item);
  if (!item || isInRecentlyDeleted(item->id)) throw ShareProblem("It is no longer in the drive.");
  const std::vector<Catalog::Hit> rows = catalog_->tree(item->id, kTreeLimit);
  if (rows.size() > static_cast<std::size_t>(maxFiles)) {
    throw ShareProblem("That folder has more than " + std::to_string(maxFiles) +
                       " files, which is more than one link can show.");
  }
  for (const Catalog::Hit& row : rows) {
    const ItemRecord& file = row.item;
    ShareManifest::File entry;
    entry.path = row.path;
    entry.modified = file.modifyTime / 1'000'000;
    // A file without stored content is listed only if it is empty and clean, and then has no id or
    // key. Otherwise it is left out and counted as pending.
    if (!file.contentID || !file.wrappedKey) {
      if (file.size != 0 || file.state != ItemState::clean) {
        ++m.pending;
        continue;
      }
      m.files.push_back(std::move(entry));
      continue;
    }
    // A dirty file that has content is listed with that content and also counted as pending, so
    // the pending count can overlap the list.
    if (file.state == ItemState::dirty) ++m.pending;
    const SymmetricKey key = keys_.unwrap(*file.wrappedKey, *file.contentID);
    entry.size = file.contentSize;
    entry.id = hexString(*file.contentID);
    // The unwrapped key goes into the manifest so that a reader can decrypt the object without the
    // drive's own keys.
    entry.key = base64URL(key.bytes());
    built.objects.insert(*entry.id);
    if (catalog_->streamExtent(*file.contentID)) {
      entry.stream = true;
      std::map<std::string, ShareManifest::Patch> patches;
      for (const PatchRecord& patch : catalog_->patches(*file.contentID)) {
        const SymmetricKey patchKey = keys_.unwrap(patch.wrappedKey, patch.patchID);
        ShareManifest::Patch p{hexString(patch.patchID), base64URL(patchKey.bytes()), patch.size};
        built.objects.insert(p.id);
        patches[std::to_string(patch.chunk)] = std::move(p);
      }
      entry.patches = std::move(patches);
    }
    m.files.push_back(std::move(entry));
  }
  m.kind = ShareKind::link;
  // The name comes from the catalog, not from the record, so a later rename shows in the manifest.
  m.name = item->name;
  m.folder = item->isDirectory();
  return built;
}

}  // namespace drive
