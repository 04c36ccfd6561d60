// Turning a published head into a local catalog file: downloading catalog contents and
// rebuilding the remote catalog from the common base or from the snapshot.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "DriveCore/catalog/Catalog.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/common/Hex.h"
#include "DriveCore/engine/CatalogBase.h"
#include "DriveCore/engine/DriveImpl.h"
#include "DriveCore/engine/FileState.h"
#include "DriveCore/engine/SnapshotHead.h"
#include "DriveCore/keys/ChunkCipher.h"
#include "DriveCore/keys/KeyHierarchy.h"
#include "DriveCore/platform/FileSystem.h"
#include "DriveCore/platform/UniqueFd.h"
#include "DriveCore/stores/BlobStore.h"

namespace drive {

using detail::DriveImpl;

namespace {

// Downloads change files [from, end) one at a time into "incoming.tmp" and applies each to
// `target`; "incoming.tmp" never outlives the call. With `named`, gathers the keys the
// change files name.
void applyChangeFiles(const SnapshotHead& head, std::size_t from, const std::string& target,
                      const std::string& stateDir, BlobStore& store, const KeyHierarchy& keys,
                      Catalog::ChangedKeys* named = nullptr) {
  std::string incoming = stateDir + "/incoming.tmp";
  if (head.changes) {
    for (std::size_t i = from; i < head.changes->size(); ++i) {
      const auto& change = (*head.changes)[i];
      try {
        DriveImpl::downloadCatalogFile(change.contentID, change.wrappedKey, change.size, incoming,
                                       store, keys);
        Catalog::applyChanges(incoming, target);
        if (named) {
          auto keys = Catalog::changedKeys(incoming);
          named->items.insert(named->items.end(), keys.items.begin(), keys.items.end());
          named->contents.insert(named->contents.end(), keys.contents.begin(), keys.contents.end());
        }
      } catch (...) {
        removeDatabaseFiles(incoming);
        throw;
      }
    }
  }
  removeDatabaseFiles(incoming);
}

}  // namespace

void DriveImpl::downloadCatalogFile(const std::string& contentID, const Bytes& wrappedKey,
                                    std::uint64_t size, const std::string& to, BlobStore& store,
                                    const KeyHierarchy& keys) {
  auto id = dataFromHex(contentID);
  if (!id) throw CryptoError::malformed();
  SymmetricKey key = keys.unwrap(wrappedKey, *id);
  removeDatabaseFiles(to);
  UniqueFd fd = failingAs("cannot write catalog", [&] {
    return FileSystem::standard().open(AT_FDCWD, to, O_RDWR | O_CREAT | O_TRUNC, 0600);
  });
  std::uint64_t count = ChunkCipher::chunkCount(size);
  for (std::uint64_t index = 0; index < count; ++index) {
    Bytes sealed = store.get(chunkKey(*id, index));
    Bytes plain = ChunkCipher::open(sealed, key, *id, index, index + 1 == count);
    writeBytes(fd.get(), index * ChunkCipher::chunkSize, plain);
  }
}

std::optional<Catalog::ChangedKeys> DriveImpl::fetchCatalog(
    const SnapshotHead& head, const std::string& to, const std::optional<std::string>& base,
    const std::string& stateDir, BlobStore& store, const KeyHierarchy& keys,
    Catalog::FingerprintTrail* trail) {
  Catalog::FingerprintTrail scratch;
  if (!trail) trail = &scratch;
  auto latest = head.latestDigest();
  if (base && latest) {
    std::string current = baseDigest(*base);
    std::vector<std::optional<std::string>> states{head.digest};
    if (head.changes) {
      for (const auto& change : *head.changes) states.emplace_back(change.digest);
    }
    // The newest published state the base equals: only the change files after it are needed.
    std::optional<std::size_t> found;
    for (std::size_t i = states.size(); i-- > 0;) {
      if (states[i] && *states[i] == current) {
        found = i;
        break;
      }
    }
    if (found) {
      removeDatabaseFiles(to);
      copyWholeFile(FileSystem::standard(), *base, to, "cannot copy catalog");
      Catalog::ChangedKeys named;
      applyChangeFiles(head, *found, to, stateDir, store, keys, &named);
      // The rows before the first one the change files name are the base's: their hash
      // states along the base's digest carry the new digest up to there.
      Catalog::FingerprintTrail built;
      const std::string digest = trail->digest() == current
                                     ? Catalog::fingerprintAfter(to, *trail, named, built)
                                     : Catalog::fingerprint(to, built);
      if (digest == *latest) {
        *trail = std::move(built);
        return named;
      }
    }
  }
  downloadCatalogFile(head.contentID, head.wrappedKey, head.size, to, store, keys);
  Catalog::prepareForComparing(to);
  applyChangeFiles(head, 0, to, stateDir, store, keys);
  if (!latest) {
    *trail = Catalog::FingerprintTrail();
    return std::nullopt;
  }
  Catalog::FingerprintTrail built;
  if (Catalog::fingerprint(to, built) != *latest) {
    removeDatabaseFiles(to);
    throw CatalogMismatchError();
  }
  *trail = std::move(built);
  return std::nullopt;
}

}  // namespace drive
