// The chunk cache's table of entries, by entry name ("<hex content id>/<index>"). A cache of
// small files holds hundreds of thousands of chunks, so an entry whose name is the cache's
// own form (16-byte content id in lower-case hex, index in plain decimal below 2^32, size
// below 4 GiB) takes one slot of 40 bytes in an open-addressing table (linear probing,
// backward-shift deletion) instead of a node with its name on the heap; any other name found
// on disk goes into a plain map beside it. The table grows by half and shrinks once mostly
// empty. Not thread-safe: the cache guards it with its lock.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "DriveCore/common/MappedSlots.h"

namespace drive {

class ChunkTable {
 public:
  struct Entry {
    std::uint64_t size = 0;
    std::uint64_t tick = 0;
    std::uint64_t generation = 0;  // never 0 in a stored entry
  };

  ChunkTable() = default;
  ChunkTable(const ChunkTable&) = delete;
  ChunkTable& operator=(const ChunkTable&) = delete;

  std::optional<Entry> get(std::string_view name) const;
  bool contains(std::string_view name) const { return get(name).has_value(); }
  // Inserts or replaces the entry. Its generation must not be 0.
  void set(std::string_view name, const Entry& entry);
  // Marks the entry used at `tick`; answers its generation, or none without an entry.
  std::optional<std::uint64_t> touch(std::string_view name, std::uint64_t tick);
  // Drops the entry; answers what it was.
  std::optional<Entry> erase(std::string_view name);
  // Drops every entry of the folder "<folder>/"; answers the bytes they counted.
  std::uint64_t eraseFolder(std::string_view folder);
  void clear();
  std::size_t size() const { return size_ + odd_.size(); }

  // Every entry with its name (made on the fly), in table order.
  void forEach(const std::function<void(const std::string& name, const Entry&)>& visit) const;
  // Names of the least recently used entries (lowest tick first, ties in table order), as
  // many as it takes for their sizes to reach `bytes`; `keeping` is never among them.
  std::vector<std::string> oldest(std::uint64_t bytes,
                                  const std::optional<std::string>& keeping) const;

 private:
  struct Key {
    std::array<std::uint8_t, 16> id{};
    std::uint32_t index = 0;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct Slot {
    Key key;
    std::uint32_t size = 0;
    std::uint64_t tick = 0;
    std::uint64_t generation = 0;  // 0: empty
  };

  static std::optional<Key> parse(std::string_view name);
  static std::string nameOf(const Key& key);
  std::size_t home(const Key& key) const;
  std::size_t next(std::size_t at) const { return at + 1 == capacity_ ? 0 : at + 1; }
  std::size_t find(const Key& key) const;  // capacity_ when absent
  void resize(std::size_t capacity);
  void eraseAt(std::size_t at);
  void shrinkIfSparse();

  MappedSlots<Slot> slots_;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
  std::unordered_map<std::string, Entry> odd_;
};

}  // namespace drive
