// The file operations that tidy plans and earlier versions make on the mounted drive, over
// POSIX calls. Moves never replace an existing item and removals never reach into a folder,
// so an operation racing with the user cannot destroy what the user put there. Tests derive
// from it to fail an operation or to change the folder between two calls. Holds no state;
// any thread may call it.
#pragma once

#include <string>
#include <vector>

namespace drive {

class FileManager {
 public:
  enum class Kind { none, file, directory, other };

  virtual ~FileManager() = default;

  // What lies at the path itself: a symbolic link is `other`, never followed; `none` when
  // nothing can be seen there.
  virtual Kind kind(const std::string& path);
  bool exists(const std::string& path) { return kind(path) != Kind::none; }

  // Each throws DriveError with the system's error number.
  // Creates one folder (mode 0777 less the umask); missing parents are not made.
  virtual void createDirectory(const std::string& path);
  // Renames within one file system, failing with EEXIST when `to` exists.
  virtual void moveItem(const std::string& from, const std::string& to);
  // The names in a folder, "." and ".." left out, in the order the system gives.
  virtual std::vector<std::string> contents(const std::string& folder);
  // Removes a file, symbolic link or other non-folder.
  virtual void removeFile(const std::string& path);
  // Removes an empty folder.
  virtual void removeDirectory(const std::string& path);

  // The process's plain file manager.
  static FileManager& standard();
};

}  // namespace drive
