// Arrays of slots mapped from the system for themselves: they read as zeros when made, and the
// array a table's growth or shrink leaves behind goes back to the system at once instead of
// staying in the heap.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>

namespace drive {

template <class Slot>
struct SlotsUnmap {
  std::size_t bytes;  // no initializer: one would keep the pointer from being default-made
  void operator()(Slot* slots) const {
    if (slots != nullptr) munmap(slots, bytes);
  }
};

template <class Slot>
using MappedSlots = std::unique_ptr<Slot[], SlotsUnmap<Slot>>;

// `capacity` slots of zero bytes; throws std::bad_alloc when the system has no room.
template <class Slot>
MappedSlots<Slot> mapSlots(std::size_t capacity) {
  static_assert(std::is_trivially_destructible_v<Slot>);
  const std::size_t bytes = capacity * sizeof(Slot);
  void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw std::bad_alloc();
  return MappedSlots<Slot>(static_cast<Slot*>(memory), SlotsUnmap<Slot>{bytes});
}

}  // namespace drive
