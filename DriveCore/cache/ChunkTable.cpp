/*
 * Keeps size, tick and generation for cache entries in two stores: slots_, probed by a packed Key,
 * and the map odd_, keyed by the full name. Lookups by name parse it first, try the slots, then
 * fall through to odd_, because a well-formed name whose size needs more than 32 bits lives there
 * too. set() keeps a name out of one store when it writes the other. Generation 0 marks a free
 * slot, and capacity_ as a position means "absent". Slot positions go stale after eraseAt() or
 * resize(), since both move slots.
 */
#include "DriveCore/cache/ChunkTable.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

namespace drive {
namespace {

constexpr std::size_t kMinCapacity = 16;
constexpr char kDigits[] = "0123456789abcdef";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // upper case is not the cache's own form
}

// Each step can be undone (xor-shifts, and products with odd constants modulo 2^64), so two
// different inputs never give the same output.
std::uint64_t mix(std::uint64_t value) {
  value ^= value >> 30;
  value *= 0xbf58476d1ce4e5b9ull;
  value ^= value >> 27;
  value *= 0x94d049bb133111ebull;
  value ^= value >> 31;
  return value;
}

}  // namespace

std::optional<ChunkTable::Key> ChunkTable::parse(std::string_view name) {
  constexpr std::size_t kHex = 32;
  // The least is 34 characters: 32 hex digits, the slash and one index digit. This also keeps the
  // reads below in range.
  if (name.size() < kHex + 2 || name[kHex] != '/') return std::nullopt;
  Key key;
  for (std::size_t i = 0; i < 16; ++i) {
    const int high = hexValue(name[2 * i]);
    const int low = hexValue(name[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    key.id[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  const std::string_view digits = name.substr(kHex + 1);
  // Only the form std::to_string writes: one name, one key.
  if (digits.size() > 10 || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
  // Ten digits reach at most 9,999,999,999, which cannot overflow 64 bits, so the range is checked
  // once after the loop: 4294967295 passes, 4294967296 does not.
  std::uint64_t index = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    index = index * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (index > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  key.index = static_cast<std::uint32_t>(index);
  return key;
}

std::string ChunkTable::nameOf(const Key& key) {
  std::string name(32, '0');
  for (std::size_t i = 0; i < 16; ++i) {
    name[2 * i] = kDigits[key.id[i] >> 4];
    name[2 * i + 1] = kDigits[key.id[i] & 0xf];
  }
  name += '/';
  name += std::to_string(key.index);
  return name;
}

// Hashes only the first 8 id bytes and the index; keys that differ only in the later bytes share a
// home slot and are told apart by find().
std::size_t ChunkTable::home(const Key& key) const {
  std::uint64_t head;
  std::memcpy(&head, key.id.data(), sizeof head);
  const std::uint64_t hash = mix(head ^ mix(key.index + 0x9e3779b97f4a7c15ull));
  // The high half of the product scales the hash to 0 up to capacity_ - 1, so the capacity need
  // not be a power of two: hash 2^63 with capacity 24 gives 12.
  return static_cast<std::size_t>((static_cast<unsigned __int128>(hash) * capacity_) >> 64);
}

std::size_t ChunkTable::find(const Key& key) const {
  if (capacity_ == 0) return capacity_;
  // Ends because set() and the resizes leave at least one slot free.
  for (std::size_t at = home(key);; at = next(at)) {
    if (slots_[at].generation == 0) return capacity_;
    if (slots_[at].key == key) return at;
  }
}

std::optional<ChunkTable::Entry> ChunkTable::get(std::string_view name) const {
  if (auto key = parse(name)) {
    const std::size_t at = find(*key);
    if (at != capacity_) return Entry{slots_[at].size, slots_[at].tick, slots_[at].generation};
  }
  if (odd_.empty()) return std::nullopt;
  auto found = odd_.find(std::string(name));
  if (found == odd_.end()) return std::nullopt;
  return found->second;
}

void ChunkTable::set(std::string_view name, const Entry& entry) {
  auto key = parse(name);
  if (!key || entry.size > std::numeric_limits<std::uint32_t>::max()) {
    // The name may hold a slot from a smaller size. Left there, it would hide the new entry, as
    // get() looks in the slots first.
    if (key) {
      const std::size_t at = find(*key);
      if (at != capacity_) eraseAt(at);
    }
    odd_[std::string(name)] = entry;
    return;
  }
  if (!odd_.empty()) odd_.erase(std::string(name));
  std::size_t at = find(*key);
  // Only a new key can trigger growth. With 16 slots the 13th entry does (65 > 64) and gives 24;
  // the home is then computed afresh, as it depends on the capacity.
  if (at == capacity_) {
    // At most four fifths full, so that a probe for a chunk not cached stays short.
    if ((size_ + 1) * 5 > capacity_ * 4) resize(std::max(kMinCapacity, capacity_ + capacity_ / 2));
    at = home(*key);
    while (slots_[at].generation != 0) at = next(at);
    ++size_;
  }
  slots_[at] = Slot{*key, static_cast<std::uint32_t>(entry.size), entry.tick, entry.generation};
}

std::optional<std::uint64_t> ChunkTable::touch(std::string_view name, std::uint64_t tick) {
  if (auto key = parse(name)) {
    const std::size_t at = find(*key);
    if (at != capacity_) {
      slots_[at].tick = tick;
      return slots_[at].generation;
    }
  }
  if (odd_.empty()) return std::nullopt;
  auto found = odd_.find(std::string(name));
  if (found == odd_.end()) return std::nullopt;
  found->second.tick = tick;
  return found->second.generation;
}

std::optional<ChunkTable::Entry> ChunkTable::erase(std::string_view name) {
  if (auto key = parse(name)) {
    const std::size_t at = find(*key);
    if (at != capacity_) {
      // Copied first, because eraseAt() overwrites this slot.
      const Entry entry{slots_[at].size, slots_[at].tick, slots_[at].generation};
      eraseAt(at);
      shrinkIfSparse();
      return entry;
    }
  }
  if (odd_.empty()) return std::nullopt;
  auto found = odd_.find(std::string(name));
  if (found == odd_.end()) return std::nullopt;
  const Entry entry = found->second;
  odd_.erase(found);
  return entry;
}

std::uint64_t ChunkTable::eraseFolder(std::string_view folder) {
  std::uint64_t bytes = 0;
  // Keys are gathered before anything is erased: eraseAt() shifts slots, so erasing during the
  // scan could skip one, and positions noted earlier would be wrong.
  std::vector<Key> dropping;
  std::optional<Key> probe;
  // A folder of the cache's own form names a content id: its slots are found by comparing ids.
  if (auto key = parse(std::string(folder) + "/0")) probe = key;
  if (probe) {
    for (std::size_t i = 0; i < capacity_; ++i) {
      if (slots_[i].generation != 0 && slots_[i].key.id == probe->id) {
        dropping.push_back(slots_[i].key);
      }
    }
  }
  for (const Key& key : dropping) {
    const std::size_t at = find(key);
    bytes += slots_[at].size;
    eraseAt(at);
  }
  // The slash keeps folder "ab" from matching "abc/1". This pass also runs for a content id, whose
  // oversized chunks are in odd_.
  const std::string prefix = std::string(folder) + "/";
  for (auto it = odd_.begin(); it != odd_.end();) {
    if (it->first.starts_with(prefix)) {
      bytes += it->second.size;
      it = odd_.erase(it);
    } else {
      ++it;
    }
  }
  shrinkIfSparse();
  return bytes;
}

void ChunkTable::clear() {
  slots_.reset();
  capacity_ = 0;
  size_ = 0;
  odd_.clear();
}

// `visit` must not add or drop entries: that could replace slots_ or invalidate the iteration over
// odd_.
void ChunkTable::forEach(
    const std::function<void(const std::string& name, const Entry&)>& visit) const {
  for (std::size_t i = 0; i < capacity_; ++i) {
    const Slot& slot = slots_[i];
    if (slot.generation != 0) visit(nameOf(slot.key), Entry{slot.size, slot.tick, slot.generation});
  }
  for (const auto& [name, entry] : odd_) visit(name, entry);
}

std::vector<std::string> ChunkTable::oldest(std::uint64_t bytes,
                                            const std::optional<std::string>& keeping) const {
  // (tick, place): a slot below capacity_, an entry of odd_ above it. Only the chosen get names.
  std::vector<const std::pair<const std::string, Entry>*> odd;
  odd.reserve(odd_.size());
  for (const auto& entry : odd_) odd.push_back(&entry);
  std::vector<std::pair<std::uint64_t, std::size_t>> order;
  order.reserve(size());
  for (std::size_t i = 0; i < capacity_; ++i) {
    if (slots_[i].generation != 0) order.emplace_back(slots_[i].tick, i);
  }
  for (std::size_t i = 0; i < odd.size(); ++i)
    order.emplace_back(odd[i]->second.tick, capacity_ + i);
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> names;
  std::uint64_t freed = 0;
  for (const auto& [tick, place] : order) {
    // Tested before adding, so 0 bytes gives no names and the last name may overshoot: for 100
    // with sizes 60 and 60, both are returned.
    if (freed >= bytes) break;
    std::string name =
        place < capacity_ ? nameOf(slots_[place].key) : odd[place - capacity_]->first;
    if (keeping && name == *keeping) continue;
    freed += place < capacity_ ? slots_[place].size : odd[place - capacity_]->second.size;
    names.push_back(std::move(name));
  }
  return names;
}

void ChunkTable::eraseAt(std::size_t at) {
  // Backward shift: every later slot of the run that may sit earlier moves up, so that no
  // probe ever stops short at the hole.
  std::size_t hole = at;
  for (std::size_t probe = next(at);; probe = next(probe)) {
    if (slots_[probe].generation == 0) break;
    const std::size_t want = home(slots_[probe].key);
    // Distances are taken around the ring. With 16 slots, hole 15 and probe 0, a slot whose home
    // is 15 has 1 >= 1 and moves; one whose home is 0 has 0 < 1 and stays, as probes for it start
    // past the hole.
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

// Shrinks below a quarter full to about half full, well away from the growth limit, so alternating
// set() and erase() does not resize each time: 13 entries in 54 slots go to 26.
void ChunkTable::shrinkIfSparse() {
  // An eviction or a lowered budget gives the room back rather than keeping the largest
  // table the cache ever had.
  if (capacity_ > kMinCapacity && size_ * 4 < capacity_) resize(std::max(kMinCapacity, size_ * 2));
}

void ChunkTable::resize(std::size_t capacity) {
  MappedSlots<Slot> old = std::move(slots_);
  const std::size_t oldCapacity = capacity_;
  slots_ = mapSlots<Slot>(capacity);
  // Must precede the loop, because home() and next() work with the new capacity.
  capacity_ = capacity;
  for (std::size_t i = 0; i < oldCapacity; ++i) {
    if (old[i].generation == 0) continue;
    std::size_t at = home(old[i].key);
    while (slots_[at].generation != 0) at = next(at);
    slots_[at] = old[i];
  }
}

}  // namespace drive
