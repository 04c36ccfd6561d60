#include "DriveCore/cache/ChunkCache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "DriveCore/common/Hex.h"
#include "DriveCore/stores/FileIO.h"

namespace drive {
namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Names in the folder, without "." and ".."; empty when it cannot be listed.
std::vector<std::string> namesIn(const std::string& path) {
  std::vector<std::string> names;
  DirHandle dir(::opendir(path.c_str()));
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  return names;
}

}  // namespace

ChunkCache::ChunkCache(const std::filesystem::path& dir, std::uint64_t budget)
    : dir_(dir), budget_(budget) {
  fileio::makeDirectories(dir_.string(), kFolderMode);

  // Ticks live only in memory: everything found starts at 0 and goes first.
  for (const std::string& content : namesIn(dir_.string())) {
    const std::string folder = dir_.string() + "/" + content;
    DirHandle chunks(::opendir(folder.c_str()));
    if (!chunks) continue;  // a plain file (a write cut short by a crash) or no access
    while (const dirent* entry = ::readdir(chunks.get())) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      struct stat status {};
      if (::fstatat(::dirfd(chunks.get()), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
          !S_ISREG(status.st_mode)) {
        continue;
      }
      const std::uint64_t size = S_ISREG(status.st_mode) ? std::uint64_t(status.st_size) : 0;
      entries_[content + "/" + std::string(name)] = Entry{size, 0};
      used_ += size;
    }
  }
}

std::string ChunkCache::entryName(const Bytes& contentID, std::int64_t index) {
  return hexString(contentID) + "/" + std::to_string(index);
}

void ChunkCache::put(const Bytes& contentID, std::int64_t index, const Bytes& data) {
  std::vector<std::string> evicted;
  try {
    {
      Guard guard(lock_);
      if (data.size() > budget_) return;
    }
    const std::string name = entryName(contentID, index);
    // The file is complete before the entry exists, so a concurrent get() misses rather than
    // reading a partial chunk. Temporary files sit at the top, where the start-up scan
    // ignores plain files.
    fileio::writeAtomically(dir_.string(), dir_.string() + "/" + name, data, kFileMode,
                            kFolderMode);
    Guard guard(lock_);
    ++tick_;
    auto found = entries_.find(name);
    if (found != entries_.end()) subtract(found->second.size);
    entries_[name] = Entry{data.size(), tick_};
    used_ += data.size();
    evicted = evict(guard, name);
  } catch (...) {
    // A chunk that cannot be cached is read from the store next time.
  }
  deleteFiles(evicted);
}

std::optional<Bytes> ChunkCache::get(const Bytes& contentID, std::int64_t index,
                                     std::uint64_t expectedLength) {
  const std::string name = entryName(contentID, index);
  {
    Guard guard(lock_);
    if (!touch(guard, name)) return std::nullopt;
  }
  std::optional<Bytes> data;
  try {
    data = fileio::readFile(dir_.string() + "/" + name);
  } catch (...) {
    data.reset();  // unreadable: a miss like a missing file
  }
  if (data && data->size() == expectedLength) return data;

  {
    Guard guard(lock_);
    forget(guard, name);
  }
  // A file of the wrong length is damaged or stale: it must not be found again after a
  // restart either.
  if (data) deleteFiles({name});
  return std::nullopt;
}

bool ChunkCache::contains(const Bytes& contentID, std::int64_t index) {
  Guard guard(lock_);
  return entries_.count(entryName(contentID, index)) > 0;
}

void ChunkCache::remove(const Bytes& contentID) {
  const std::string folder = hexString(contentID);
  const std::string prefix = folder + "/";
  {
    Guard guard(lock_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (it->first.starts_with(prefix)) {
        subtract(it->second.size);
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // An empty id names no folder; removing "<dir>/" would take the whole cache.
  if (folder.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(dir_ / folder, ignored);
}

void ChunkCache::clear() {
  {
    Guard guard(lock_);
    entries_.clear();
    used_ = 0;
  }
  for (const std::string& name : namesIn(dir_.string())) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_ / name, ignored);
  }
}

void ChunkCache::setBudget(std::uint64_t budget) {
  std::vector<std::string> evicted;
  {
    Guard guard(lock_);
    budget_ = budget;
    evicted = evict(guard, std::nullopt);
  }
  deleteFiles(evicted);
}

std::vector<Bytes> ChunkCache::contentIDs() {
  std::vector<Bytes> ids;
  {
    Guard guard(lock_);
    for (const auto& [name, entry] : entries_) {
      const std::size_t slash = name.find('/');
      if (slash == std::string::npos) continue;
      if (std::optional<Bytes> id = dataFromHex(std::string_view(name).substr(0, slash))) {
        ids.push_back(std::move(*id));
      }
    }
  }
  // std::lexicographical_compare rather than operator<: g++ 12 warns falsely on the latter.
  std::sort(ids.begin(), ids.end(), [](const Bytes& a, const Bytes& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
  });
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

std::uint64_t ChunkCache::used() {
  Guard guard(lock_);
  return used_;
}

std::uint64_t ChunkCache::budget() {
  Guard guard(lock_);
  return budget_;
}

bool ChunkCache::touch(const Guard& guard, const std::string& name) {
  checkGuard(guard);
  auto found = entries_.find(name);
  if (found == entries_.end()) return false;
  found->second.tick = ++tick_;
  return true;
}

void ChunkCache::forget(const Guard& guard, const std::string& name) {
  checkGuard(guard);
  auto found = entries_.find(name);
  if (found == entries_.end()) return;
  subtract(found->second.size);
  entries_.erase(found);
}

std::vector<std::string> ChunkCache::evict(const Guard& guard,
                                           const std::optional<std::string>& keeping) {
  checkGuard(guard);
  std::vector<std::string> dropped;
  if (used_ <= budget_) return dropped;
  const std::uint64_t target = budget_ - budget_ / 10;

  std::vector<std::pair<std::uint64_t, const std::string*>> order;
  order.reserve(entries_.size());
  for (const auto& [name, entry] : entries_) order.emplace_back(entry.tick, &name);
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  for (const auto& [tick, name] : order) {
    if (used_ <= target) break;
    if (keeping && *name == *keeping) continue;
    std::string dropping = *name;
    auto found = entries_.find(dropping);
    subtract(found->second.size);
    entries_.erase(found);
    dropped.push_back(std::move(dropping));
  }
  return dropped;
}

void ChunkCache::checkGuard(const Guard& guard) const {
  // Calling a lock-held step without the lock would corrupt the table: stop at once.
  if (!guard.owns_lock() || guard.mutex() != &lock_) std::abort();
}

void ChunkCache::subtract(std::uint64_t size) { used_ = used_ >= size ? used_ - size : 0; }

void ChunkCache::deleteFiles(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    const std::string path = dir_.string() + "/" + name;
    ::unlink(path.c_str());
  }
}

}  // namespace drive
