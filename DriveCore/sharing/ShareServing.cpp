// The engine's answers to the local page server: who may read what, sealed manifests,
// stored chunks passed through unchanged, and parts of files sent into requests staged in
// the inbox, each file filed when its sender says it is done.
#include <fcntl.h>

#include "DriveCore/common/Errors.h"
#include "DriveCore/common/Hex.h"
#include "DriveCore/platform/FileSystem.h"
#include "DriveCore/sharing/ShareEngine.h"
#include "DriveCore/stores/BlobStore.h"

namespace drive {
namespace {

// A failure stops counting once it is 600 seconds old. With ten still counting for a share,
// check() answers slowDown without looking at the token.
constexpr auto kFailureWindow = std::chrono::seconds(600);
constexpr std::size_t kFailuresThatSlow = 10;
// How old a share's list of allowed objects must be before chunk() rebuilds it for an object it
// does not hold.
constexpr auto kAllowedAge = std::chrono::seconds(2);
constexpr std::size_t kServingMaxMeta = 8192;
constexpr std::size_t kMaxWaiting = 2000;
constexpr std::int64_t kMaxPieceIndex = 4'194'303;
constexpr std::size_t kServingMaxPiece = 1'048'592;

// The text must decode from hex to exactly 16 bytes, which is 32 digits. Callers test this before
// the text becomes part of an inbox path or a chunk key.
bool isObjectID(std::string_view text) {
  const std::optional<Bytes> bytes = dataFromHex(text);
  return bytes && bytes->size() == 16;
}

template <class Value>
ShareAnswer<Value> refusal(ShareCheck::Kind kind) {
  // Callers test for ok first: here ok would fall to the default and read as gone.
  switch (kind) {
    case ShareCheck::Kind::expired: return ShareAnswer<Value>::expired();
    case ShareCheck::Kind::denied: return ShareAnswer<Value>::denied();
    case ShareCheck::Kind::slowDown: return ShareAnswer<Value>::slowDown();
    default: return ShareAnswer<Value>::gone();
  }
}

}  // namespace

// Tests in a fixed order: the record exists, it has not expired, recent failures are few, and last
// the token. A share that is slowed down refuses even the right token. Those refusals are not
// recorded, so the wait does not grow: with failures at 0 to 9 seconds, a check at 10 is slowed,
// and at 600 the first failure drops out, nine remain and the token is tested again.
ShareCheck ShareEngine::check(std::string_view id, const SecretBytes& auth) {
  ShareCheck result;
  const std::optional<ShareRecord> record = this->record(id);
  if (!record) return result;  // gone
  const ShareDate at = now();
  if (record->isExpired(at)) {
    result.kind = ShareCheck::Kind::expired;
    return result;
  }
  {
    // This guard must end with its block: the keys are derived without the lock, and the same
    // mutex is taken again below to record a failure.
    std::lock_guard<std::mutex> guard(lock_);
    auto found = failures_.find(record->id);
    if (found != failures_.end()) {
      std::vector<ShareDate>& times = found->second;
      times.erase(std::remove_if(times.begin(), times.end(),
                                 [&](ShareDate t) { return !(at - t < kFailureWindow); }),
                  times.end());
      // An id whose failures have all aged out leaves the map instead of staying as an empty list.
      if (times.empty()) {
        failures_.erase(found);
      } else if (times.size() >= kFailuresThatSlow) {
        result.kind = ShareCheck::Kind::slowDown;
        return result;
      }
    }
  }
  ShareKeys shareKeys = keys(*record);
  // Success leaves earlier failures in place; they only go by age.
  if (shareKeys.acceptsToken(auth)) {
    result.kind = ShareCheck::Kind::ok;
    result.record = *record;
    result.keys = std::move(shareKeys);
    return result;
  }
  std::lock_guard<std::mutex> guard(lock_);
  failures_[record->id].push_back(at);
  result.kind = ShareCheck::Kind::denied;
  return result;
}

// Asks for no token, because the salt and iterations it returns are inputs to the keys a token is
// tested against. Only a missing or expired record is refused.
ShareAnswer<ShareInfo> ShareEngine::info(std::string_view id) {
  const std::optional<ShareRecord> record = this->record(id);
  if (!record) return ShareAnswer<ShareInfo>::gone();
  if (record->isExpired(now())) return ShareAnswer<ShareInfo>::expired();
  ShareInfo info;
  info.kind = record->kind;
  info.hasPassword = record->password.has_value();
  info.salt = record->salt;
  info.iterations = record->iterations;
  info.expires = record->expires;
  return ShareAnswer<ShareInfo>::ok(std::move(info));
}

// Builds and seals first, and only then touches shared state, so a failure leaves the allowed
// objects and the open count as they were. The object list stored here is what chunk() later tests
// requests against.
ShareAnswer<Bytes> ShareEngine::manifest(std::string_view id, const SecretBytes& auth) {
  ShareCheck checked = check(id, auth);
  if (checked.kind != ShareCheck::Kind::ok) return refusal<Bytes>(checked.kind);
  Bytes sealed;
  Built built;
  try {
    built = buildManifest(*checked.record);
    sealed = checked.keys->sealManifest(encodeManifest(built.manifest), checked.record->id);
  } catch (const ShareProblem&) {
    // A ShareProblem while building reads as gone, without its text; other exceptions become
    // failed and carry theirs.
    return ShareAnswer<Bytes>::gone();
  } catch (const std::exception& error) {
    return ShareAnswer<Bytes>::failed(error.what());
  }
  const ShareDate at = now();
  bool counted = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    allowed_[checked.record->id] = Allowed{std::move(built.objects), at};
    // The checked record is a copy, so the live one is found again by id. If the share was removed
    // meanwhile, nothing is counted and nothing saved.
    for (ShareRecord& r : records_) {
      if (r.id == checked.record->id) {
        ++r.opens;
        r.lastOpened = at;
        counted = true;
        break;
      }
    }
  }
  if (counted) save();
  return ShareAnswer<Bytes>::ok(std::move(sealed));
}

// Serves a stored chunk only if its object belongs to the share. A holder of one link's token
// therefore cannot read other objects of the store by naming their ids.
ShareAnswer<Bytes> ShareEngine::chunk(std::string_view id, const SecretBytes& auth,
                                      std::string_view object, std::int64_t index) {
  ShareCheck checked = check(id, auth);
  if (checked.kind != ShareCheck::Kind::ok) return refusal<Bytes>(checked.kind);
  if (index < 0 || !isObjectID(object)) return ShareAnswer<Bytes>::refused("bad chunk");
  const std::string key(object);
  const std::string& share = checked.record->id;
  // Copied under the lock, so the lookup and a possible rebuild can run without it while other
  // requests replace the map's entry.
  std::optional<Allowed> entry;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = allowed_.find(share);
    if (found != allowed_.end()) entry = found->second;
  }
  if (!entry || !entry->objects.contains(key)) {
    // An unlisted object may have joined the share since the list was built, but rebuilding for
    // each miss would be costly. With a list from second 0, a miss at second 1 is refused at once,
    // while one at second 3 rebuilds the list and looks again.
    if (!entry || now() - entry->at > kAllowedAge) {
      try {
        Built built = buildManifest(*checked.record);
        Allowed fresh{std::move(built.objects), now()};
        std::lock_guard<std::mutex> guard(lock_);
        allowed_[share] = fresh;
        entry = std::move(fresh);
      } catch (const std::exception&) {
        // The old entry (if any) stays in use.
      }
    }
    if (!entry || !entry->objects.contains(key)) {
      return ShareAnswer<Bytes>::refused("not part of this link");
    }
  }
  // Both conversions below rest on the earlier test: the id is known to decode, and the index is
  // not negative, so the cast keeps its value.
  try {
    return ShareAnswer<Bytes>::ok(
        store_->get(chunkKey(*dataFromHex(object), static_cast<std::uint64_t>(index))));
  } catch (const BlobError& error) {
    if (error.kind() == BlobError::Kind::notFound) return ShareAnswer<Bytes>::gone();
    return ShareAnswer<Bytes>::failed(error.what());
  } catch (const std::exception& error) {
    return ShareAnswer<Bytes>::failed(error.what());
  }
}

// Only a regular file counts. A missing folder or a failed status call reads as not staged.
bool ShareEngine::stagedIn(const std::string& folder, const std::string& name) const {
  try {
    return fs_.status(AT_FDCWD, folder + "/" + name).kind == FileSystem::Kind::file;
  } catch (const std::exception&) {
    return false;
  }
}

// The rules shared by admit(), which passes the announced length, and receive(), which passes the
// real size. No value means the part may go on. The record is read only after the check is known
// to be ok.
std::optional<ShareAnswer<Bytes>> ShareEngine::refusedBeforeBody(const ShareCheck& checked,
                                                                 std::string_view file,
                                                                 SharePart part,
                                                                 std::uint64_t length) {
  if (checked.kind != ShareCheck::Kind::ok) return refusal<Bytes>(checked.kind);
  if (checked.record->kind != ShareKind::request) {
    return ShareAnswer<Bytes>::refused("not a file request");
  }
  if (!isObjectID(file)) return ShareAnswer<Bytes>::refused("bad file");
  // Records come from our own file, but only ids of our form become folder names.
  if (!isShareID(checked.record->id)) return ShareAnswer<Bytes>::gone();
  const std::string shareFolder = inbox_ + "/" + checked.record->id;
  const std::string folder = shareFolder + "/" + std::string(file);
  switch (part.kind) {
    case SharePart::Kind::meta: {
      if (length > kServingMaxMeta) return ShareAnswer<Bytes>::refused("too long");
      try {
        UniqueFd dir = fs_.openDirectory(AT_FDCWD, shareFolder, FileSystem::Resolve::plain);
        // Counts the entries of this share's folder alone: with 2,000 there, the next meta is
        // refused.
        if (fs_.list(dir.get()).size() >= kMaxWaiting) {
          return ShareAnswer<Bytes>::refused("too many files are waiting");
        }
      } catch (const DriveError&) {
        // Not there yet: the first file of the request.
      }
      break;
    }
    case SharePart::Kind::chunk: {
      if (part.index < 0 || part.index > kMaxPieceIndex || length > kServingMaxPiece) {
        return ShareAnswer<Bytes>::refused("bad chunk");
      }
      // The meta part must come first, since it is the one that creates the file's folder.
      if (!stagedIn(folder, "meta")) return ShareAnswer<Bytes>::refused("no such file");
      const std::optional<std::int64_t> space = availableSpace(inbox_);
      // Unknown free space does not refuse. Space equal to the reserve does: the reserve itself is
      // never offered to senders.
      if (space && diskReserve() >= *space) {
        return ShareAnswer<Bytes>::refused("There is no room for more files right now.");
      }
      break;
    }
    case SharePart::Kind::done:
      if (!stagedIn(folder, "meta")) return ShareAnswer<Bytes>::refused("no such file");
      break;
  }
  return std::nullopt;
}

// Gives the verdict before the body is read and writes nothing to the inbox. A wrong token still
// counts as a failure, because check() records it.
ShareAnswer<Bytes> ShareEngine::admit(std::string_view id, const SecretBytes& auth,
                                      std::string_view file, SharePart part,
                                      std::uint64_t length) {
  try {
    if (std::optional<ShareAnswer<Bytes>> refused =
            refusedBeforeBody(check(id, auth), file, part, length)) {
      return std::move(*refused);
    }
  } catch (const std::exception& error) {
    return ShareAnswer<Bytes>::failed(error.what());
  }
  return ShareAnswer<Bytes>::ok(Bytes());
}

// Runs the whole check again, since the share, the staged files or the free space may have changed
// after admit(). A sender goes through meta, then the chunks, then done.
ShareAnswer<Bytes> ShareEngine::receive(std::string_view id, const SecretBytes& auth,
                                        std::string_view file, SharePart part,
                                        const Bytes& body) {
  const ShareCheck checked = check(id, auth);
  // When the check failed there is no record and this path lacks its id, but refusedBeforeBody()
  // returns before the path is used.
  const std::string folder = inbox_ + "/" + (checked.record ? checked.record->id : "") + "/" +
                             std::string(file);
  // Opens the folder without creating it, so a chunk or a done mark cannot bring a file into being
  // without its meta.
  const auto writeFile = [&](const std::string& name, const Bytes& data) {
    UniqueFd dir = fs_.openDirectory(AT_FDCWD, folder, FileSystem::Resolve::plain);
    fs_.writeAtomically(dir.get(), dir.get(), name, data, 0600);
  };
  try {
    if (std::optional<ShareAnswer<Bytes>> refused =
            refusedBeforeBody(checked, file, part, body.size())) {
      return std::move(*refused);
    }
    switch (part.kind) {
      case SharePart::Kind::meta:
        fs_.makeDirectories(AT_FDCWD, folder, 0700, FileSystem::Resolve::plain);
        writeFile("meta", body);
        break;
      case SharePart::Kind::chunk:
        // Chunk names are plain digits, so they cannot collide with "meta" or "done". A chunk sent
        // again goes to the same name.
        writeFile(std::to_string(part.index), body);
        break;
      case SharePart::Kind::done: {
        // The sender hears whether the file reached the request's folder. Only while the
        // drive is not mounted does it wait, marked done, for the first collection after.
        const std::optional<std::string> requests = requestsFolder();
        std::optional<Filing> filing;
        if (requests) {
          filing = fileStaged(*checked.record, std::string(file), *requests);
        } else {
          writeFile("done", Bytes());
        }
        // Queued whatever the filing gave. The task holds only `this`, so the engine must outlive
        // it.
        collectQueue_.run([this] { collect(); });
        // Nothing was filed because there is no requests folder now; the done mark is written and
        // the sender gets ok.
        if (!filing) break;
        switch (filing->kind) {
          case Filing::Kind::filed: break;
          case Filing::Kind::missing: return ShareAnswer<Bytes>::refused("no such file");
          case Filing::Kind::dropped: return ShareAnswer<Bytes>::refused(filing->message);
          case Filing::Kind::failed: return ShareAnswer<Bytes>::failed(filing->message);
        }
        break;
      }
    }
  } catch (const std::exception& error) {
    return ShareAnswer<Bytes>::failed(error.what());
  }
  return ShareAnswer<Bytes>::ok(Bytes());
}

}  // namespace drive
