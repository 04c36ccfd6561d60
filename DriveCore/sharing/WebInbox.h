// Files a person uploaded into the drive through the web site. The site leaves each upload
// in the drive's store under "web-in/<id>/": pieces sealed like the drive's chunks under the
// upload's own key, and a note sealed with a key of the master key that names the file and
// its folder. A computer with the drive mounted claims each complete upload, fetches it,
// files it into the drive through the mount and deletes its objects. No state: every member
// is static and may run on any thread; one filing run at a time per drive (the caller's).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DriveCore/common/Bytes.h"
#include "DriveCore/common/SecretBytes.h"
#include "DriveCore/keys/SymmetricKey.h"

namespace drive {

class BlobStore;
class FileSystem;
class MasterKey;

// The fixed labels of the web inbox: the site seals every note with them, so they are part
// of the stored format (pinned by a golden-vector test).
namespace labels {
// HKDF info of the note key, derived from the master key.
inline constexpr std::string_view kWebInboxNoteKey = "inbox key";
// Associated data of a sealed note, before the 16 id bytes.
inline constexpr std::string_view kWebInboxNoteSeal = "inbox v1 ";
static_assert(kWebInboxNoteKey.size() == 9 && kWebInboxNoteSeal.size() == 9);
}  // namespace labels

class WebInbox {
 public:
  using Date = std::chrono::system_clock::time_point;

  static constexpr std::string_view prefix = "web-in/";
  // The largest note read; a larger one leaves its upload unfinished.
  static constexpr std::uint64_t maxNoteBytes = 16384;
  // How long a claim keeps other claimants away.
  static constexpr std::chrono::seconds claimLasts{3600};

  // The decrypted note of an upload, as the site wrote it.
  struct Note {
    std::int64_t v = 1;
    std::string name;
    std::string folder;
    std::uint64_t size = 0;
    double modified = 0;  // milliseconds since 1970
    std::string key;      // standard base64 of the 32-byte upload key
  };

  // One complete upload.
  struct Waiting {
    std::string id;
    std::string name;                 // safeName's form
    std::vector<std::string> folder;  // safeFolder's components; empty for the root
    std::uint64_t size = 0;
    Date modified;
    SecretBytes key;                // 32 bytes
    std::vector<std::string> keys;  // every key of the upload's group, in listing order
    friend bool operator==(const Waiting&, const Waiting&) = default;
  };

  struct Listing {
    std::vector<Waiting> ready;
    std::vector<std::string> unfinished;
  };

  // The uploads whose note opens and passes every check and whose pieces are exactly those
  // the note's size implies (ready), and the ids of every other upload (unfinished), both in
  // ascending id order. Throws only when the store cannot be listed.
  static Listing waiting(BlobStore& store, const MasterKey& master);

  // Writes the upload's plain bytes to `to` (mode 0600, replaced), one piece at a time, and
  // sets its modification time. CryptoError::malformed for an id that is not hex, a piece
  // shorter than a tag or a total that is not the note's size; authenticationFailed for a
  // piece that does not open; the store's or the file system's error otherwise. After a
  // failure the partial file stays for the caller to remove.
  static void fetch(const Waiting& upload, BlobStore& store, const std::string& to,
                    FileSystem& fileSystem);

  // Deletes every object under "web-in/<id>/", the claim included. An id that is not 32 hex
  // digits deletes nothing. Throws the store's error.
  static void remove(const std::string& id, BlobStore& store);

  // Whether `mac` now holds the upload: a claim of another claimant younger than an hour
  // blocks; a missing, unreadable, own or older claim is (re)written with a conditional put,
  // and a lost race answers false. Throws the store's errors.
  static bool claim(const Waiting& upload, const std::string& mac, BlobStore& store, Date now);

  // The NFC form of a name that can be one file name in the drive: not empty, at most 255
  // UTF-8 bytes, not "." or "..", no "/", no control character, not starting with "._".
  static std::optional<std::string> safeName(std::string_view name);
  // The components of a folder path relative to the drive's top ("/" between them, empty
  // ones dropped): at most 32, each accepted by safeName and not starting with ".", the
  // first naming neither the trash nor the shares of others in any spelling the drive takes
  // for the same name.
  static std::optional<std::vector<std::string>> safeFolder(std::string_view path);

  // What a filing run needs of its surroundings.
  struct Filing {
    // Whether the drive's file system is mounted at the folder (the mount table's answer).
    // Asked before each claim and again before an upload's objects are deleted: unmounted,
    // the folder is a plain folder of this computer, and what lands there never reaches the
    // drive. No function means not mounted.
    std::function<bool(const std::string&)> isMounted;
    // The file system the run goes through (the standard one when none).
    FileSystem* fileSystem = nullptr;
    // Receives each log line besides the system log.
    std::function<void(const std::string&)> log;
    // The time claims are dated with (the system clock when none).
    std::function<Date()> now;
  };

  // Claims, fetches into <staging>/<id> and files every ready upload into <drive>/<folder>
  // under a free name, then deletes its objects; returns the names filed, in order. Never
  // throws: an upload that was claimed (or whose claim failed) and not filed is logged as
  // "browser upload <id> not filed yet: <error>" and tried again by a later run.
  static std::vector<std::string> collect(BlobStore& store, const MasterKey& master,
                                          const std::string& drive, const std::string& staging,
                                          const std::string& mac, const Filing& filing);

  // The name, or "<base> n.<ext>" for the first n in 2...9999 under which nothing lies in the
  // folder, each kept within 255 bytes by shortening the base; the name itself when all are
  // taken (a no-replace move to it then fails).
  static std::string uniqueName(FileSystem& fileSystem, int folder, const std::string& name);

  // The temporary name an upload is copied under in its folder: "<name>.<first 8 of the
  // id>.incoming", the name shortened so the whole stays within 255 bytes.
  static std::string incomingName(const std::string& name, const std::string& id);

  // --- The site's side, for the fake web site of the tests.

  // The note key of a drive.
  static SymmetricKey noteKey(const MasterKey& master);
  // The note as JSON, sealed for the upload: nonce, ciphertext and tag.
  static Bytes sealNote(const MasterKey& master, const Bytes& id, const Note& note);
  // The note of a sealed box; CryptoError::authenticationFailed when it does not open,
  // malformed when it is not a note.
  static Note openNote(const MasterKey& master, const Bytes& id, const Bytes& sealed);
};

}  // namespace drive
