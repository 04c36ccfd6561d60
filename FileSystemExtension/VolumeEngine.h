// What the volume needs of the drive engine, and nothing more: the namespace, attributes,
// extended attributes, contents, the open-for-writing mark, totals and the flush at unmount.
// The program implements it over drive::Drive (DriveEngineAdapter); tests implement it with a
// fake. Every member may be called from any thread at once; implementations guard themselves.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "DriveCore/catalog/CatalogRecords.h"
#include "DriveCore/common/Bytes.h"

namespace mountelle {

using drive::ItemID;
using drive::ItemRecord;
using drive::ItemType;

// One change of an item's attributes; only the fields present are applied. Times are
// nanoseconds since 1970.
struct AttributeChanges {
  std::optional<std::uint32_t> mode;
  std::optional<std::uint32_t> flags;
  std::optional<std::uint64_t> size;
  std::optional<std::int64_t> birthTime;
  std::optional<std::int64_t> modifyTime;
  std::optional<std::int64_t> accessTime;
  std::optional<std::int64_t> changeTime;

  bool empty() const {
    return !mode && !flags && !size && !birthTime && !modifyTime && !accessTime && !changeTime;
  }
  friend bool operator==(const AttributeChanges&, const AttributeChanges&) = default;
};

class VolumeEngine {
 public:
  using RemoteChange =
      std::function<void(const std::vector<ItemID>& changed, const std::vector<ItemID>& removed)>;
  struct Totals {
    std::uint64_t bytes = 0;
    std::uint64_t items = 0;
  };
  struct Renamed {
    ItemRecord moved;
    std::optional<ItemRecord> replaced;
  };

  virtual ~VolumeEngine() = default;

  // Failures are drive::DriveError with the POSIX code the system should see; anything else
  // reaches the system as EIO.
  virtual ItemRecord item(ItemID id) = 0;
  virtual std::optional<ItemRecord> lookup(ItemID parent, std::string_view name) = 0;
  virtual std::vector<ItemRecord> children(ItemID folder, ItemID after, std::int64_t limit) = 0;
  virtual ItemRecord create(ItemID parent, std::string_view name, ItemType type, std::uint32_t mode,
                            const std::optional<std::string>& linkTarget) = 0;
  virtual ItemRecord remove(ItemID id, bool keepUntilReclaim) = 0;
  virtual Renamed rename(ItemID id, ItemID toParent, std::string_view name,
                         bool keepReplacedUntilReclaim) = 0;
  virtual void reclaim(ItemID id) noexcept = 0;
  virtual ItemRecord setAttributes(ItemID id, const AttributeChanges& changes) = 0;
  virtual drive::Bytes xattr(ItemID id, const std::string& name) = 0;
  // No value removes the attribute.
  virtual void setXattr(ItemID id, const std::string& name,
                        const std::optional<drive::Bytes>& value) = 0;
  virtual std::vector<std::string> xattrNames(ItemID id) = 0;
  virtual drive::Bytes read(ItemID id, std::int64_t offset, std::int64_t length) = 0;
  // A read that also names the whole plain chunk of stored content it lies in (see
  // drive::Drive::readWithChunk), or none.
  struct ChunkRead {
    drive::Bytes bytes;
    std::shared_ptr<const drive::Bytes> chunk;
    std::uint64_t chunkStart = 0;
    std::uint64_t end = 0;  // where the file's bytes end
  };
  virtual ChunkRead readWithChunk(ItemID id, std::int64_t offset, std::int64_t length) {
    return {read(id, offset, length), nullptr, 0, 0};
  }
  virtual std::uint64_t write(ItemID id, std::int64_t offset, const std::uint8_t* data,
                              std::size_t size) = 0;
  // Makes what was written to the file durable.
  virtual void fsync(ItemID id) = 0;
  // Makes every change to names and attributes made so far durable (a folder's fsync).
  virtual void syncCatalog() = 0;
  // The engine's mark that a file is being written: a flag, not a count.
  virtual void opened(ItemID id, bool forWriting) noexcept = 0;
  virtual void closed(ItemID id, bool forWriting) noexcept = 0;
  // A file just made and open for writing, its create answered: the engine may ready what its
  // first write needs. Nothing is promised.
  virtual void readyForWrites(ItemID) noexcept {}
  virtual std::uint64_t localBytes(const ItemRecord& record) noexcept = 0;
  virtual Totals totals() noexcept = 0;
  virtual std::uint64_t quotaBytes() const noexcept = 0;
  // Drives pending uploads; throws once `seconds` pass with work left.
  virtual void flush(double seconds) = 0;
  // Publishes what other machines lack, for at most `seconds`; whether nothing is left.
  virtual bool publishPending(double seconds) noexcept = 0;
  virtual void setOnRemoteChange(RemoteChange handler) = 0;
};

}  // namespace mountelle
