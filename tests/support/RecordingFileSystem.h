// A file system that records every call of the seam, in order, as a line such as
// "sync /tmp/x/a" or "rename /tmp/x/.tmp-0f1e... -> /tmp/x/a/b", and can fail a chosen call
// with an errno or run a hook before each call. Calls go on to the real file system.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "DriveCore/platform/FileSystem.h"

namespace testing_support {

class RecordingFileSystem : public drive::FileSystem {
 public:
  explicit RecordingFileSystem(bool walkOnly = false) : FileSystem(walkOnly) {}

  // The lines recorded since the last clear(). With `base`, paths below it are shown
  // relative to it, and temporary names as ".tmp-*".
  std::vector<std::string> calls(const std::string& base = "") const;
  void clear();
  // Makes call number `index` (counted from 0 after the last clear()) throw
  // DriveError(error) instead of running; it is still recorded.
  void failCall(std::size_t index, int error);
  // Makes the next call whose line contains `text` throw DriveError(error).
  void failNext(const std::string& text, int error);
  // Runs before every call with its line (not recorded itself, so the hook may call the
  // code under test; calls made from inside the hook run without the hook).
  void beforeCall(std::function<void(const std::string&)> hook);

  drive::UniqueFd open(int dir, const std::string& path, int flags, mode_t mode) override;
  drive::UniqueFd openBeneath(int dir, const std::string& path, int flags, mode_t mode) override;
  std::size_t read(int fd, std::uint8_t* buffer, std::size_t size) override;
  std::size_t write(int fd, const std::uint8_t* data, std::size_t size) override;
  void sync(int fd) override;
  Status status(int dir, const std::string& path,
                FinalLink finalLink = FinalLink::examined) override;
  void rename(int fromDir, const std::string& from, int toDir, const std::string& to,
              Replace replace) override;
  void link(int fromDir, const std::string& from, int toDir, const std::string& to) override;
  void makeSymbolicLink(const std::string& target, int dir, const std::string& path) override;
  std::string readSymbolicLink(int dir, const std::string& path) override;
  void makeDirectory(int dir, const std::string& path, mode_t mode) override;
  void changeMode(int fd, mode_t mode) override;
  void changeMode(int dir, const std::string& path, mode_t mode) override;
  void truncate(int fd, std::uint64_t size) override;
  void setTimes(int dir, const std::string& path, std::int64_t accessed,
                std::int64_t modified) override;
  std::size_t copyRange(int from, int to, std::size_t size) override;
  void remove(int dir, const std::string& path) override;
  void removeDirectory(int dir, const std::string& path) override;
  std::vector<Entry> listEntries(int folder) override;
  std::uint64_t availableSpace(const std::string& path) override;
  void lockExclusive(int fd) override;
  bool tryLockExclusive(int fd) override;
  void punchHole(int fd, std::uint64_t offset, std::uint64_t length) override;

 private:
  void enter(const std::string& line);

  mutable std::mutex mutex_;
  // Guarded by mutex_.
  std::vector<std::string> calls_;
  std::optional<std::pair<std::size_t, int>> failIndex_;
  std::optional<std::pair<std::string, int>> failText_;
  std::function<void(const std::string&)> hook_;
};

}  // namespace testing_support
