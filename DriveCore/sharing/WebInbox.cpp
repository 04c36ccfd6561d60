// Reading the web inbox: which uploads are complete, their notes, their pieces, the claims
// that keep two computers from filing one upload twice, and the checks on names and folders.
#include "DriveCore/sharing/WebInbox.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>

#include "DriveCore/common/Errors.h"
#include "DriveCore/common/Hex.h"
#include "DriveCore/common/NameKey.h"
#include "DriveCore/common/Utf8.h"
#include "DriveCore/keys/ChunkCipher.h"
#include "DriveCore/keys/CryptoPrimitives.h"
#include "DriveCore/keys/MasterKey.h"
#include "DriveCore/platform/FileSystem.h"
#include "DriveCore/sharing/Base64.h"
#include "DriveCore/sharing/ShareText.h"
#include "DriveCore/stores/BlobStore.h"

namespace drive {
namespace {

using json = nlohmann::json;

constexpr std::size_t kInboxMaxNameBytes = 255;
constexpr std::size_t kMaxComponents = 32;
constexpr std::size_t kIDLength = 32;
// The top folders of the volume that are not the user's: the trash and the shares of others.
constexpr std::string_view kTrashFolder = "Recently Deleted";
constexpr std::string_view kSharedFolder = "Shared with Me";

// Ids become part of store keys, so only 32 hex digits of either case pass, which dataFromHex
// turns into 16 bytes.
bool isHexID(std::string_view id) {
  return id.size() == kIDLength && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// The control characters a name may not hold: NUL and the rest below U+0020, and U+007F.
bool hasControlCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    // Through unsigned char, because the bytes of non-ASCII UTF-8 are negative where char is
    // signed and would count as below 0x20.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
}

// The label followed by the upload's id. A note moved under another upload's id therefore does not
// authenticate.
Bytes noteContext(const Bytes& id) {
  Bytes aad(labels::kWebInboxNoteSeal.begin(), labels::kWebInboxNoteSeal.end());
  aad.insert(aad.end(), id.begin(), id.end());
  return aad;
}

// A piece index as the site writes it: decimal without leading zeros.
std::optional<std::uint64_t> sitePieceIndex(std::string_view part) {
  // "0" passes and "01" does not, so each index has one spelling and waiting cannot count a piece
  // twice.
  if (part.empty() || (part.size() > 1 && part[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  // Refuses numbers that overflow 64 bits, and text with a rest after the digits, such as "12x".
  if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return value;
}

WebInbox::Date dateFromMilliseconds(double ms) {
  using namespace std::chrono;
  // Whole milliseconds and their fraction apart: one double cannot hold today's time in
  // nanoseconds exactly. Times beyond a few hundred thousand years clamp.
  const double clamped = std::clamp(ms, -9.0e12, 9.0e12);
  // floor keeps the fraction from being negative before 1970 too: -0.5 ms is whole -1 and fraction
  // 0.5, so -1,000,000 + 500,000 = -500,000 ns.
  const double whole = std::floor(clamped);
  const auto ns = static_cast<std::int64_t>(whole) * 1'000'000 +
                  static_cast<std::int64_t>(std::llround((clamped - whole) * 1e6));
  return WebInbox::Date(duration_cast<system_clock::duration>(nanoseconds(ns)));
}

// Checks that each field is there and has its type; a missing field, a negative size or broken
// JSON all end as malformed. The values are judged later, in waiting.
WebInbox::Note decodeNote(const Bytes& plain) {
  try {
    const json o = json::parse(plain.begin(), plain.end());
    if (!o.is_object()) throw CryptoError::malformed();
    const json& v = o.at("v");
    const json& name = o.at("name");
    const json& folder = o.at("folder");
    const json& size = o.at("size");
    const json& modified = o.at("modified");
    const json& key = o.at("key");
    if (!v.is_number_integer() || !name.is_string() || !folder.is_string() ||
        !size.is_number_unsigned() || !modified.is_number() || !key.is_string()) {
      throw CryptoError::malformed();
    }
    WebInbox::Note note;
    note.v = v.get<std::int64_t>();
    note.name = name.get<std::string>();
    note.folder = folder.get<std::string>();
    note.size = size.get<std::uint64_t>();
    note.modified = modified.get<double>();
    note.key = key.get<std::string>();
    return note;
  } catch (const CryptoError&) {
    throw;
  } catch (const std::exception&) {
    throw CryptoError::malformed();
  }
}

}  // namespace

// One key for all notes under a master key. What sets the notes apart is the random nonce and the
// id in the associated data.
SymmetricKey WebInbox::noteKey(const MasterKey& master) {
  return master.derive(labels::kWebInboxNoteKey);
}

// The box is the nonce, the ciphertext and the tag, in that order, as openNote takes it apart.
// Name and folder must be valid UTF-8, because dump throws on anything else.
Bytes WebInbox::sealNote(const MasterKey& master, const Bytes& id, const Note& note) {
  const json o{{"v", note.v},       {"name", note.name},         {"folder", note.folder},
               {"size", note.size}, {"modified", note.modified}, {"key", note.key}};
  const std::string text = o.dump();
  const Bytes aad = noteContext(id);
  // Random, since the key is the same for every note and a nonce must not repeat under one key.
  const GcmNonce nonce = crypto::randomNonce();
  const Bytes sealed =
      crypto::aesGcmSeal(noteKey(master), nonce, aad.data(), aad.size(),
                         reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  Bytes box(nonce.begin(), nonce.end());
  box.insert(box.end(), sealed.begin(), sealed.end());
  return box;
}

WebInbox::Note WebInbox::openNote(const MasterKey& master, const Bytes& id, const Bytes& sealed) {
  // Anything shorter cannot hold even a nonce and a tag, and the subtraction below would wrap
  // around.
  if (sealed.size() < kGcmNonceSize + kGcmTagSize) throw CryptoError::malformed();
  GcmNonce nonce;
  std::copy_n(sealed.begin(), kGcmNonceSize, nonce.begin());
  const Bytes aad = noteContext(id);
  const Bytes plain =
      crypto::aesGcmOpen(noteKey(master), nonce, aad.data(), aad.size(),
                         sealed.data() + kGcmNonceSize, sealed.size() - kGcmNonceSize);
  return decodeNote(plain);
}

// Refuses a bad name instead of repairing it. The checks run on the composed form because that is
// what is returned, and composing can change the length in bytes.
std::optional<std::string> WebInbox::safeName(std::string_view name) {
  if (!isValidUTF8(name)) return std::nullopt;
  std::string composed = share_text::nfc(name);
  if (composed.empty() || composed.size() > kInboxMaxNameBytes) return std::nullopt;
  if (composed == "." || composed == "..") return std::nullopt;
  if (composed.find('/') != std::string::npos) return std::nullopt;
  // Only the "._" prefix is refused here. Other names with a leading dot pass, and safeFolder and
  // waiting turn those away themselves.
  if (composed.rfind("._", 0) == 0) return std::nullopt;
  if (hasControlCharacter(composed)) return std::nullopt;
  return composed;
}

// Splits the path into checked components. Empty parts are skipped, so "/a//b/" gives "a" and "b",
// and an empty path gives an empty list, not a refusal.
std::optional<std::vector<std::string>> WebInbox::safeFolder(std::string_view path) {
  std::vector<std::string> components;
  std::size_t start = 0;
  // For "a/b", start goes 0, 2, 4: "a" ends at the slash at 1, "b" at the path's end at 3, and 4
  // is past the end.
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > start) {
      // Tested before adding, so 32 components are accepted and a 33rd refuses the whole path.
      if (components.size() == kMaxComponents) return std::nullopt;
      const std::optional<std::string> accepted = safeName(path.substr(start, slash - start));
      if (!accepted || accepted->front() == '.') return std::nullopt;
      components.push_back(*accepted);
    }
    start = slash + 1;
  }
  // The volume finds names by their key, so "recently deleted" is the trash too.
  if (!components.empty()) {
    // Only the first component is compared, since these folders lie at the top; the same name
    // deeper down is accepted.
    const std::string first = nameKey(components.front());
    if (first == nameKey(kTrashFolder) || first == nameKey(kSharedFolder)) return std::nullopt;
  }
  return components;
}

// Groups the listed keys by upload id, then tests each group by its note and pieces. Trouble with
// one upload puts only that one among the unfinished; a failure of the listing itself is thrown.
WebInbox::Listing WebInbox::waiting(BlobStore& store, const MasterKey& master) {
  const std::string base(prefix);
  const std::vector<BlobInfo> listed = store.list(base);

  struct Group {
    std::vector<std::string> keys;
    std::map<std::string, std::uint64_t, std::less<>> sizes;  // by last part
  };
  std::map<std::string, Group> groups;
  for (const BlobInfo& info : listed) {
    if (info.key.compare(0, base.size(), base) != 0) continue;
    const std::string_view rest = std::string_view(info.key).substr(base.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) continue;
    const std::string_view id = rest.substr(0, slash);
    const std::string_view last = rest.substr(slash + 1);
    // Keys with deeper paths or other ids belong to no upload and appear in neither list.
    if (last.find('/') != std::string_view::npos || !isHexID(id)) continue;
    Group& group = groups[std::string(id)];
    group.keys.push_back(info.key);
    group.sizes[std::string(last)] = info.size;
  }

  Listing out;
  for (const auto& [id, group] : groups) {
    const auto note = group.sizes.find("meta");
    const std::optional<Bytes> idBytes = dataFromHex(id);
    std::optional<Waiting> ready;
    // The listed size is tested first, so an oversized note is never fetched.
    if (note != group.sizes.end() && note->second <= maxNoteBytes && idBytes &&
        idBytes->size() == 16) {
      try {
        const Bytes sealed = store.get(base + id + "/meta");
        const Note n = openNote(master, *idBytes, sealed);
        const std::optional<std::string> name = safeName(n.name);
        const std::optional<std::vector<std::string>> folder = safeFolder(n.folder);
        std::optional<Bytes> uploadKey = dataFromBase64(n.key);
        bool piecesMatch = false;
        if (n.v == 1 && name && name->front() != '.' && folder && uploadKey &&
            uploadKey->size() == SymmetricKey::kSize) {
          // Exactly the pieces 0 ... count-1 and nothing else beside the note and the claim.
          const std::uint64_t count = ChunkCipher::chunkCount(n.size);
          std::uint64_t pieces = 0;
          piecesMatch = true;
          // The last parts are distinct and each index has one spelling, so count different
          // indexes below count must be all of them. For a count of 3, "0", "1", "2" match, "0",
          // "1" give only 2 pieces, and a "3" fails at once.
          for (const auto& [last, size] : group.sizes) {
            (void)size;
            if (last == "meta" || last == "taken") continue;
            const std::optional<std::uint64_t> index = sitePieceIndex(last);
            if (!index || *index >= count) {
              piecesMatch = false;
              break;
            }
            ++pieces;
          }
          piecesMatch = piecesMatch && pieces == count;
        }
        if (piecesMatch) {
          ready = Waiting{id,
                          *name,
                          *folder,
                          n.size,
                          dateFromMilliseconds(n.modified),
                          SecretBytes(uploadKey->begin(), uploadKey->end()),
                          group.keys};
        }
        // Comes after the key has been copied into the SecretBytes of ready, and wipes the plain
        // copy even when the pieces did not match.
        if (uploadKey) secureWipe(uploadKey->data(), uploadKey->size());
      } catch (const std::exception&) {
        // Not readable or not a note yet: unfinished, like every other failed check.
      }
    }
    if (ready) {
      out.ready.push_back(std::move(*ready));
    } else {
      out.unfinished.push_back(id);
    }
  }
  return out;
}

// Opens the pieces in order into the file at to. If it throws, the file stays with whatever was
// written until then, so the caller may use it only after a normal return.
void WebInbox::fetch(const Waiting& upload, BlobStore& store, const std::string& to,
                     FileSystem& fs) {
  const std::optional<Bytes> id = isHexID(upload.id) ? dataFromHex(upload.id) : std::nullopt;
  if (!id) throw CryptoError::malformed();
  // An existing file is emptied and reused, while a symbolic link under that name is refused.
  UniqueFd out = fs.open(AT_FDCWD, to, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
  fs.changeMode(out.get(), 0600);  // a file that was there keeps its mode through O_CREAT
  const SymmetricKey key{upload.key};
  const std::uint64_t count = ChunkCipher::chunkCount(upload.size);
  std::uint64_t total = 0;
  for (std::uint64_t n = 0; n < count; ++n) {
    const Bytes sealed = store.get(std::string(prefix) + upload.id + "/" + std::to_string(n));
    if (sealed.size() < kGcmTagSize) throw CryptoError::malformed();
    Bytes plain;
    try {
      // Index and last flag are authenticated with the piece, so swapped pieces or an end cut
      // short do not open.
      plain = ChunkCipher::open(sealed, key, *id, n, n + 1 == count);
    } catch (const CryptoError&) {
      throw CryptoError::authenticationFailed();
    }
    for (std::size_t done = 0; done < plain.size();) {
      done += fs.write(out.get(), plain.data() + done, plain.size() - done);
    }
    total += plain.size();
  }
  // The pieces may each be genuine and still not add up to the size in the note.
  if (total != upload.size) throw CryptoError::malformed();
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(upload.modified.time_since_epoch())
          .count();
  // The first entry, the access time, is left alone; the second sets the modification time. Times
  // before 1970 are skipped below, as their remainder would be negative.
  const timespec times[2] = {
      {0, UTIME_OMIT},
      {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)}};
  if (ns >= 0) (void)::futimens(out.get(), times);  // the time is a nicety; the bytes are not
}

// Deletes all that lies under the id: note, pieces and claim. A malformed id does nothing, so it
// cannot widen the prefix that is listed and deleted.
void WebInbox::remove(const std::string& id, BlobStore& store) {
  if (!isHexID(id)) return;
  const std::string under = std::string(prefix) + id + "/";
  std::vector<std::string> keys;
  for (const BlobInfo& info : store.list(under)) {
    if (info.key.compare(0, under.size(), under) == 0) keys.push_back(info.key);
  }
  if (keys.empty()) return;
  store.deleteMany(keys);
}

// True when this computer may file the upload. It reads the claim with its tag, gives way to
// another computer's fresh one, and otherwise writes its own on condition that nothing changed
// since the read.
bool WebInbox::claim(const Waiting& upload, const std::string& mac, BlobStore& store, Date now) {
  const std::string key = std::string(prefix) + upload.id + "/taken";
  const double nowSeconds = std::chrono::duration<double>(now.time_since_epoch()).count();
  // Stays empty when there is no claim yet, which tells putIfUnchanged that none was seen.
  std::optional<std::string> tag;
  try {
    const TaggedBlob current = store.getTagged(key);
    tag = current.tag;
    try {
      const json o = json::parse(current.data.begin(), current.data.end());
      const std::string by = o.at("by").get<std::string>();
      const double at = o.at("at").get<double>();
      // A computer's own claim never blocks it and is written anew. If claimLasts were 600,
      // another's claim made at 1000 would hold at 1599 and be open to takeover at 1600.
      if (by != mac && nowSeconds - at < static_cast<double>(claimLasts.count())) return false;
    } catch (const json::exception&) {
      // Not a claim: taken over like a stale one.
    }
  } catch (const BlobError& error) {
    // Only "not found" means unclaimed. After any other store error the state is unknown, so the
    // error is passed on.
    if (!error.isNotFound()) throw;
  }
  const std::string record = json{{"by", mac}, {"at", nowSeconds}}.dump();
  // No value means the write did not go through because the record had changed, so another
  // computer got there first.
  return store.putIfUnchanged(key, Bytes(record.begin(), record.end()), tag).has_value();
}

// The tail is 1 + 8 + 9 = 18 bytes for a full id, which leaves 237 of the 255 for the name. The
// name is cut and never the tail, so the id's digits and the ending survive.
std::string WebInbox::incomingName(const std::string& name, const std::string& id) {
  const std::string tail = "." + id.substr(0, 8) + ".incoming";
  return share_text::cutToBytes(name, kInboxMaxNameBytes - tail.size()) + tail;
}

}  // namespace drive
