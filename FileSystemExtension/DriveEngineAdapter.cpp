/*
 * Forwards the volume's engine calls to one shared drive::Drive and translates where the two
 * interfaces differ. Signed offsets are checked and made unsigned, and attribute changes, rename
 * results, chunk reads and totals are copied between the two sides' own structs. The adapter keeps
 * no state besides the pointer and takes no lock, so ordering and locking between calls rest with
 * the engine and the caller. Errors from the engine pass through unchanged, except in opened and
 * closed, which swallow them.
 */
#include "FileSystemExtension/DriveEngineAdapter.h"

#include <cerrno>

#include "DriveCore/common/Errors.h"
#include "DriveCore/engine/Drive.h"

namespace mountelle {

using drive::Bytes;
using drive::DriveError;

// The pointer is used without a null check in every method, so the caller must pass a live engine.
DriveEngineAdapter::DriveEngineAdapter(std::shared_ptr<drive::Drive> drive)
    : drive_(std::move(drive)) {}

ItemRecord DriveEngineAdapter::item(ItemID id) { return drive_->item(id); }

std::optional<ItemRecord> DriveEngineAdapter::lookup(ItemID parent, std::string_view name) {
  return drive_->lookup(parent, name);
}

std::vector<ItemRecord> DriveEngineAdapter::children(ItemID folder, ItemID after,
                                                     std::int64_t limit) {
  return drive_->children(folder, after, limit);
}

ItemRecord DriveEngineAdapter::create(ItemID parent, std::string_view name, ItemType type,
                                      std::uint32_t mode,
                                      const std::optional<std::string>& linkTarget) {
  return drive_->create(parent, name, type, mode, linkTarget);
}

ItemRecord DriveEngineAdapter::remove(ItemID id, bool keepUntilReclaim) {
  return drive_->remove(id, keepUntilReclaim);
}

// The engine's result is a catalog type that the volume's interface does not know. Both records
// are moved over; the replaced one tells the volume which item lost its name and may need
// reclaiming.
VolumeEngine::Renamed DriveEngineAdapter::rename(ItemID id, ItemID toParent, std::string_view name,
                                                 bool keepReplacedUntilReclaim) {
  drive::Catalog::RenameResult result =
      drive_->rename(id, toParent, name, keepReplacedUntilReclaim);
  return Renamed{std::move(result.moved), std::move(result.replaced)};
}

void DriveEngineAdapter::reclaim(ItemID id) noexcept { drive_->reclaim(id); }

// The two AttributeChanges types are separate structs, so each field is carried over by hand. A
// field added to the interface has no effect until it is copied here too.
ItemRecord DriveEngineAdapter::setAttributes(ItemID id, const AttributeChanges& changes) {
  drive::Drive::AttributeChanges engine;
  engine.mode = changes.mode;
  engine.flags = changes.flags;
  engine.size = changes.size;
  engine.birthTime = changes.birthTime;
  engine.modifyTime = changes.modifyTime;
  engine.accessTime = changes.accessTime;
  engine.changeTime = changes.changeTime;
  return drive_->setAttributes(id, engine);
}

Bytes DriveEngineAdapter::xattr(ItemID id, const std::string& name) {
  return drive_->xattr(id, name);
}

void DriveEngineAdapter::setXattr(ItemID id, const std::string& name,
                                  const std::optional<Bytes>& value) {
  drive_->setXattr(id, name, value);
}

std::vector<std::string> DriveEngineAdapter::xattrNames(ItemID id) {
  return drive_->xattrNames(id);
}

// The check must come before the cast: an offset of -1 would otherwise turn into
// 18446744073709551615 and ask for bytes far beyond any file. The length stays signed and is
// passed on as it came.
Bytes DriveEngineAdapter::read(ItemID id, std::int64_t offset, std::int64_t length) {
  if (offset < 0) throw DriveError::invalid();
  return drive_->read(id, static_cast<std::uint64_t>(offset), length);
}

// Carries the bytes asked for along with the chunk they came from and its position, so that
// DriveVolume::readAndFill can offer the rest of the chunk to the page cache.
VolumeEngine::ChunkRead DriveEngineAdapter::readWithChunk(ItemID id, std::int64_t offset,
                                                         std::int64_t length) {
  if (offset < 0) throw DriveError::invalid();
  auto read = drive_->readWithChunk(id, static_cast<std::uint64_t>(offset), length);
  // The order of the values must match the order of the members of ChunkRead, since they are set
  // by position.
  return {std::move(read.bytes), std::move(read.chunk), read.chunkStart, read.end};
}

std::uint64_t DriveEngineAdapter::write(ItemID id, std::int64_t offset, const std::uint8_t* data,
                                        std::size_t size) {
  if (offset < 0) throw DriveError::invalid();
  return drive_->write(id, static_cast<std::uint64_t>(offset), data, size);
}

void DriveEngineAdapter::fsync(ItemID id) { drive_->fsync(id); }

void DriveEngineAdapter::syncCatalog() { drive_->syncCatalog(); }

bool DriveEngineAdapter::publishPending(double seconds) noexcept {
  return drive_->publishPending(seconds);
}

void DriveEngineAdapter::opened(ItemID id, bool forWriting) noexcept {
  try {
    drive_->opened(id, forWriting);
  } catch (...) {
    // The mark only delays an upload; an open never fails for it.
  }
}

void DriveEngineAdapter::closed(ItemID id, bool forWriting) noexcept {
  try {
    drive_->closed(id, forWriting);
  } catch (...) {
    // As for opened.
  }
}

void DriveEngineAdapter::readyForWrites(ItemID id) noexcept { drive_->readyWorkingCopy(id); }

std::uint64_t DriveEngineAdapter::localBytes(const ItemRecord& record) noexcept {
  return drive_->localBytes(record);
}

VolumeEngine::Totals DriveEngineAdapter::totals() noexcept {
  const auto sums = drive_->totals();
  return Totals{sums.bytes, sums.items};
}

// Read from the engine's options at each call rather than kept here.
std::uint64_t DriveEngineAdapter::quotaBytes() const noexcept {
  return drive_->options().quotaBytes;
}

void DriveEngineAdapter::flush(double seconds) { drive_->flush(seconds); }

// The handler is moved on to the engine, so nothing of it stays in the adapter.
void DriveEngineAdapter::setOnRemoteChange(RemoteChange handler) {
  drive_->setOnRemoteChange(std::move(handler));
}

}  // namespace mountelle
