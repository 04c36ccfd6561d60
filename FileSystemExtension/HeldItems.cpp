#include "FileSystemExtension/HeldItems.h"

#include <algorithm>
#include <new>
#include <type_traits>

namespace mountelle {
namespace {

constexpr std::size_t kMinCapacity = 16;

// Item ids are handed out in runs, so they are mixed before they pick a slot (splitmix64's
// finalizer).
std::uint64_t mix(std::uint64_t id) {
  id ^= id >> 30;
  id *= 0xbf58476d1ce4e5b9ull;
  id ^= id >> 27;
  id *= 0x94d049bb133111ebull;
  id ^= id >> 31;
  return id;
}

}  // namespace

std::size_t HeldItems::home(std::uint64_t id) const {
  // The mixed id scaled onto the capacity: no power of two needed, so growth by half works.
  return static_cast<std::size_t>((static_cast<unsigned __int128>(mix(id)) * capacity_) >> 64);
}

std::size_t HeldItems::find(std::uint64_t id) const {
  if (capacity_ == 0) return capacity_;
  for (std::size_t at = home(id);; at = next(at)) {
    if (slots_[at].id == id) return at;
    if (slots_[at].id == 0) return capacity_;
  }
}

std::uint64_t HeldItems::count(std::uint64_t id) const {
  if (id == 0) return zeroCount_;
  const std::size_t at = find(id);
  return at == capacity_ ? 0 : slots_[at].count;
}

void HeldItems::add(std::uint64_t id) {
  if (id == 0) {
    ++zeroCount_;
    return;
  }
  if (const std::size_t at = find(id); at != capacity_) {
    ++slots_[at].count;
    return;
  }
  // At most four fifths full, so that a probe for an id not held stays short.
  if ((size_ + 1) * 5 > capacity_ * 4) resize(std::max(kMinCapacity, capacity_ + capacity_ / 2));
  std::size_t at = home(id);
  while (slots_[at].id != 0) at = next(at);
  slots_[at] = Slot{id, 1};
  ++size_;
}

bool HeldItems::drop(std::uint64_t id, std::uint64_t references) {
  if (id == 0) {
    if (zeroCount_ == 0) return false;
    zeroCount_ = references >= zeroCount_ ? 0 : zeroCount_ - references;
    return zeroCount_ == 0;
  }
  const std::size_t at = find(id);
  if (at == capacity_) return false;
  if (slots_[at].count > references) {
    slots_[at].count -= references;
    return false;
  }
  erase(at);
  // The kernel let go of most of what it held (memory pressure, a dropped cache): the table
  // gives its room back rather than keeping the largest size it ever had.
  if (capacity_ > kMinCapacity && size_ * 4 < capacity_) {
    resize(std::max(kMinCapacity, size_ * 2));
  }
  return true;
}

void HeldItems::erase(std::size_t at) {
  // Backward shift: every later entry of the run that may sit earlier moves up, so that no
  // probe ever stops short at the hole.
  std::size_t hole = at;
  for (std::size_t probe = next(at);; probe = next(probe)) {
    const std::uint64_t id = slots_[probe].id;
    if (id == 0) break;
    const std::size_t want = home(id);
    const std::size_t fromWant = (probe + capacity_ - want) % capacity_;
    const std::size_t fromHole = (probe + capacity_ - hole) % capacity_;
    if (fromWant >= fromHole) {
      slots_[hole] = slots_[probe];
      hole = probe;
    }
  }
  slots_[hole] = Slot{};
  --size_;
}

void HeldItems::resize(std::size_t capacity) {
  drive::MappedSlots<Slot> old = std::move(slots_);
  const std::size_t oldCapacity = capacity_;
  slots_ = drive::mapSlots<Slot>(capacity);
  capacity_ = capacity;
  for (std::size_t i = 0; i < oldCapacity; ++i) {
    if (old[i].id == 0) continue;
    std::size_t at = home(old[i].id);
    while (slots_[at].id != 0) at = next(at);
    slots_[at] = old[i];
  }
}

}  // namespace mountelle
