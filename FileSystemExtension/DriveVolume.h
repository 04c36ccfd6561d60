// The one volume of a mounted drive: every file operation of the system, answered from the
// engine (catalog ids) or from the shared tree (ids from 2^62). Knows nothing of FUSE; the glue
// maps kernel requests onto it. Owned by the program for the mount's life; every member may
// be called from any thread at once. `lock_` guards the table of held items and the stale-cache
// set and is never held across a call into the engine or the tree. `writersLock_` guards the
// writer counts and is held across the engine's open/close mark, so that the engine sees the
// marks in the order the counts changed (the mark takes only the engine's per-file lock).
//
// Failures are thrown as drive::DriveError carrying the errno the system should see; anything
// else an operation meets is logged and becomes EIO.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "FileSystemExtension/HeldItems.h"
#include "FileSystemExtension/ItemAttributes.h"
#include "FileSystemExtension/PageFill.h"
#include "FileSystemExtension/SharedTree.h"
#include "FileSystemExtension/VolumeEngine.h"

namespace mountelle {

class DriveVolume {
 public:
  static constexpr ItemID rootID = 2;
  static constexpr const char* sharedRefusal = "What is shared with you cannot be changed";
  static constexpr const char* notTextMessage = "name is not valid text";
  static constexpr const char* notCreatableMessage = "only files and folders can be created";
  static constexpr std::uint64_t kBlockSize = 4096;
  static constexpr std::uint64_t kIOSize = 1 << 20;
  static constexpr std::uint64_t kMaxFiles = 2147483647;
  static constexpr std::uint64_t kPageSize = 256;
  static constexpr double kUnmountFlushSeconds = 5.0;
  // Then what other machines lack is published, for at most this long.
  static constexpr double kUnmountPublishSeconds = 5.0;
  static constexpr std::size_t kMaxXattrValue = 65536;  // Linux's own cap on one value
  static constexpr std::size_t kMaxNameLength = 255;    // bytes, as statfs reports
  static constexpr const char* xattrPrefix = "user.";

  // One line for the system log; the program sends it to syslog.
  using Log = std::function<void(int priority, const std::string& line)>;

  struct Entry {
    ItemID id = 0;
    std::string name;  // the stored form, never the asked one
    ItemAttributes attributes;
  };

  // An attribute change as the system asks it; only present fields are applied. The owner and
  // group are accepted and never applied: every item belongs to the volume's owner.
  struct SetRequest {
    std::optional<std::uint64_t> size;
    std::optional<std::uint32_t> mode;
    std::optional<timespec> modifyTime;
    std::optional<timespec> accessTime;
    std::optional<timespec> changeTime;
    bool owner = false;
    bool group = false;
  };

  enum class XattrPolicy { alwaysSet, mustCreate, mustReplace, remove };

  struct DirEntry {
    std::string name;
    ItemType type = ItemType::file;
    ItemID id = 0;
    std::uint64_t nextCookie = 0;
    std::optional<ItemAttributes> attributes;
  };
  // Takes one entry; false when the buffer is full (the entry was not taken).
  using Packer = std::function<bool(const DirEntry&)>;

  struct Statistics {
    std::uint64_t blockSize = kBlockSize;
    std::uint64_t ioSize = kIOSize;
    std::uint64_t totalBlocks = 0;
    std::uint64_t usedBlocks = 0;
    std::uint64_t freeBlocks = 0;
    std::uint64_t availableBlocks = 0;
    std::uint64_t totalFiles = kMaxFiles;
    std::uint64_t freeFiles = 0;
    std::string typeName;
  };

  // What the system must forget after another machine changed items it holds: the item's
  // cached data and attributes, and the entry of its name where the engine still knows one
  // (its current folder and name). Names are not kept per held item (a million of them would
  // outweigh the rest of the volume): the entry of a name moved or removed elsewhere lasts
  // until its timeout, when the kernel asks again and finds it gone.
  struct Invalidation {
    ItemID id = 0;
    ItemID parent = 0;
    std::string name;  // empty: no entry to forget
    bool removed = false;
  };

  DriveVolume(std::shared_ptr<VolumeEngine> engine, std::shared_ptr<SharedTree> shared, uid_t owner,
              gid_t group, Log log = {});
  DriveVolume(const DriveVolume&) = delete;
  DriveVolume& operator=(const DriveVolume&) = delete;

  // ---- Namespace: each Entry answered is one more reference the system holds (forget) ----
  Entry lookup(ItemID parent, std::string_view name);
  // The same without an exception for a name that is not there (the common answer while
  // files are being created): empty then.
  std::optional<Entry> lookupIfPresent(ItemID parent, std::string_view name);
  // `mode` carries the file type (S_IFREG or S_IFDIR; any other: ENOTSUP) and the wanted
  // permissions, of which the low twelve bits are kept.
  Entry create(ItemID parent, std::string_view name, std::uint32_t mode);
  Entry symlink(ItemID parent, std::string_view name, std::string_view target);
  // Always ENOTSUP: the volume has no hard links.
  [[noreturn]] void link();
  // unlink (directory false) or rmdir (directory true) of the named child.
  void remove(ItemID parent, std::string_view name, bool directory);
  // `noReplace`: EEXIST when another item has the new name. `exchange` is not supported.
  void rename(ItemID parent, std::string_view name, ItemID newParent, std::string_view newName,
              bool noReplace, bool exchange);
  // The system dropped `count` references; at none the item is reclaimed. Never fails.
  void forget(ItemID id, std::uint64_t count) noexcept;
  std::string readlink(ItemID id);

  // ---- Attributes and extended attributes (Linux names, "user." mapped to the engine's) ----
  ItemAttributes getattr(ItemID id);
  ItemAttributes setattr(ItemID id, const SetRequest& request);
  drive::Bytes getxattr(ItemID id, std::string_view name);
  // Empty for an attribute the volume never holds (the kernel asks for security.capability
  // before every write); an attribute the engine lacks still throws ENODATA.
  std::optional<drive::Bytes> getxattrIfHeld(ItemID id, std::string_view name);
  void setxattr(ItemID id, std::string_view name, const std::optional<drive::Bytes>& value,
                XattrPolicy policy);
  std::vector<std::string> listxattr(ItemID id);

  // ---- Contents ----
  // Whether the system may keep its cached pages of the file: false once after another
  // machine changed it, and after `truncate` (O_TRUNC, which the kernel hands to the open
  // rather than sending a size change) cut the file to nothing. Opening a shared item for
  // writing or truncation: EPERM.
  bool open(ItemID id, bool forWriting, bool truncate = false);
  // Writers are counted per item; the engine hears "closed" when the last writer leaves.
  void release(ItemID id, bool forWriting) noexcept;
  // After a create opened for writing has been answered: the engine readies the file's first
  // write meanwhile. Never fails.
  void readyForWrites(ItemID id) noexcept;
  drive::Bytes read(ItemID id, std::int64_t offset, std::size_t length);
  // The same; a read at random inside a chunk of stored content also leaves the fill that
  // hands the system the rest of the chunk, to be offered once the read is answered.
  struct Read {
    drive::Bytes bytes;
    std::optional<PageFill::Offer> fill;
  };
  Read readAndFill(ItemID id, std::int64_t offset, std::size_t length);
  void offerFill(PageFill::Offer offer) { fills_.offer(std::move(offer)); }
  // Fills go out through `send` from now on, on a thread of their own, until stopped.
  void startPageFills(PageFill::Send send) { fills_.start(std::move(send)); }
  void stopPageFills() { fills_.stop(); }
  std::size_t pageFillsSent() const { return fills_.sent(); }
  std::uint64_t write(ItemID id, std::int64_t offset, const std::uint8_t* data, std::size_t size);
  // fsync(2): what was written reaches the disk. Nothing to do for shared files.
  void fsync(ItemID id);
  // fsync(2) of a folder: every change to names made so far reaches the disk. The kernel
  // answers a folder's fsync itself, with success, unless the file system takes the call.
  void fsyncFolder(ItemID id);

  // Lists `folder` from `cookie` (0 first, 1 after ".", 2 after "..", else the id of the last
  // entry taken). With attributes, every entry after "." and ".." that the packer takes counts
  // as a reference held by the system.
  void enumerate(ItemID folder, std::uint64_t cookie, bool withAttributes, const Packer& pack);

  Statistics statistics();
  // Gives pending uploads at most kUnmountFlushSeconds, then publishes what other machines
  // lack for at most kUnmountPublishSeconds: a person ejects to go to another computer.
  // Neither failure fails the unmount; the engine's status tells what was left.
  void unmount() noexcept;

  // Another machine changed or removed items; answers what the system must forget of those
  // it holds, and makes their next open drop cached pages.
  std::vector<Invalidation> remoteChanged(const std::vector<ItemID>& changed,
                                          const std::vector<ItemID>& removed);

  // Logs one notice: the ids received and how many invalidations the system refused.
  void noteRemoteChange(std::size_t changed, std::size_t removed, std::size_t failures);

  bool showsSharedFolder();
  std::uint64_t references(ItemID id) const;
  int writers(ItemID id) const;

 private:
  template <typename Body>
  auto logFailure(const char* operation, Body&& body) -> decltype(body());

  ItemAttributes attributesOf(const ItemRecord& record);
  bool isUnlinked(ItemID id) const;
  ItemAttributes attributesOfShared(const SharedTree::Node& node) const;
  Entry handOut(ItemID id, std::string name, ItemAttributes attributes);
  // The named child without handing it out: a catalog record, or the shared folder's node.
  struct Target {
    ItemID id = 0;
    std::optional<ItemRecord> record;
  };
  std::optional<Target> find(ItemID parent, std::string_view name);
  bool isHeld(ItemID id) const;
  ItemRecord applyRequest(ItemID id, const SetRequest& request, bool applyMode);
  static std::string checkedName(std::string_view name);
  // A name of an item: text of at most kMaxNameLength bytes (else ENAMETOOLONG).
  static std::string checkedItemName(std::string_view name);
  static std::optional<std::string> engineXattrName(std::string_view name);

  const std::shared_ptr<VolumeEngine> engine_;
  const std::shared_ptr<SharedTree> shared_;
  const uid_t owner_;
  const gid_t group_;
  const Log log_;

  mutable std::mutex lock_;
  // ---- Guarded by lock_ ----
  HeldItems held_;               // items the system holds, with its reference count
  std::set<ItemID> staleCache_;  // items whose cached pages another machine outdated
  // Held files whose name was removed or replaced: no name leads to them (link count 0).
  std::set<ItemID> unlinked_;

  mutable std::mutex writersLock_;
  // ---- Guarded by writersLock_ ----
  std::map<ItemID, int> writers_;  // open writers per item

  PageFill fills_;
};

}  // namespace mountelle
