// The items the kernel holds, each with the number of references (lookups) it has not yet
// given back with a forget. The kernel keeps every inode it looked up until memory pressure or
// an unmount makes it forget them, so after a walk or a copy of a whole drive this table has
// an entry per file: one slot of 16 bytes in an open-addressing table (linear probing,
// backward-shift deletion, no tombstones), which grows by half and shrinks again once the
// kernel lets go. Not thread-safe: the volume guards it with its lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "DriveCore/common/MappedSlots.h"

namespace mountelle {

class HeldItems {
 public:
  HeldItems() = default;
  HeldItems(const HeldItems&) = delete;
  HeldItems& operator=(const HeldItems&) = delete;

  // The references the kernel holds on `id`; 0 when it holds none.
  std::uint64_t count(std::uint64_t id) const;
  bool contains(std::uint64_t id) const { return count(id) != 0; }
  // One more reference handed to the kernel.
  void add(std::uint64_t id);
  // The kernel gave back `references`; true when it now holds none (the entry is gone). An id
  // the table does not hold is left alone and answers false.
  bool drop(std::uint64_t id, std::uint64_t references);

  std::size_t size() const { return size_ + (zeroCount_ != 0 ? 1 : 0); }
  std::size_t capacity() const { return capacity_; }

 private:
  struct Slot {
    std::uint64_t id = 0;  // 0: empty (the id 0 itself is counted in zeroCount_)
    std::uint64_t count = 0;
  };

  std::size_t home(std::uint64_t id) const;
  std::size_t next(std::size_t at) const { return at + 1 == capacity_ ? 0 : at + 1; }
  // The slot holding `id`, or capacity_ when none does.
  std::size_t find(std::uint64_t id) const;
  void resize(std::size_t capacity);
  void erase(std::size_t at);

  drive::MappedSlots<Slot> slots_;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;  // occupied slots
  std::uint64_t zeroCount_ = 0;
};

}  // namespace mountelle
