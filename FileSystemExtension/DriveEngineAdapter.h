// The volume's engine interface over the real drive::Drive. Holds the engine for the mount's
// life; shutting it down stays with the program. Any thread.
#pragma once

#include <memory>

#include "FileSystemExtension/VolumeEngine.h"

namespace drive {
// A declaration is enough for a shared_ptr member, so users of this header do not pull in the
// engine's own header. The .cpp includes it, since it calls the engine.
class Drive;
}

namespace mountelle {

class DriveEngineAdapter final : public VolumeEngine {
 public:
  // The adapter becomes one more owner of the engine, beside whoever made it.
  explicit DriveEngineAdapter(std::shared_ptr<drive::Drive> drive);

  ItemRecord item(ItemID id) override;
  std::optional<ItemRecord> lookup(ItemID parent, std::string_view name) override;
  std::vector<ItemRecord> children(ItemID folder, ItemID after, std::int64_t limit) override;
  ItemRecord create(ItemID parent, std::string_view name, ItemType type, std::uint32_t mode,
                    const std::optional<std::string>& linkTarget) override;
  ItemRecord remove(ItemID id, bool keepUntilReclaim) override;
  Renamed rename(ItemID id, ItemID toParent, std::string_view name,
                 bool keepReplacedUntilReclaim) override;
  void reclaim(ItemID id) noexcept override;
  ItemRecord setAttributes(ItemID id, const AttributeChanges& changes) override;
  drive::Bytes xattr(ItemID id, const std::string& name) override;
  void setXattr(ItemID id, const std::string& name,
                const std::optional<drive::Bytes>& value) override;
  std::vector<std::string> xattrNames(ItemID id) override;
  // Offsets are signed here, as in the volume's interface, while the engine takes unsigned ones.
  // The three methods with an offset refuse negative values with an invalid-argument error before
  // the engine is called.
  drive::Bytes read(ItemID id, std::int64_t offset, std::int64_t length) override;
  ChunkRead readWithChunk(ItemID id, std::int64_t offset, std::int64_t length) override;
  std::uint64_t write(ItemID id, std::int64_t offset, const std::uint8_t* data,
                      std::size_t size) override;
  void fsync(ItemID id) override;
  void syncCatalog() override;
  // A failure inside the engine is dropped here, so the caller gets no sign that the mark was not
  // made.
  void opened(ItemID id, bool forWriting) noexcept override;
  void closed(ItemID id, bool forWriting) noexcept override;
  void readyForWrites(ItemID id) noexcept override;
  std::uint64_t localBytes(const ItemRecord& record) noexcept override;
  Totals totals() noexcept override;
  std::uint64_t quotaBytes() const noexcept override;
  void flush(double seconds) override;
  bool publishPending(double seconds) noexcept override;
  void setOnRemoteChange(RemoteChange handler) override;

 private:
  // Const, so it cannot be pointed at another engine after construction and can be read from
  // several threads without a lock.
  const std::shared_ptr<drive::Drive> drive_;
};

}  // namespace mountelle
