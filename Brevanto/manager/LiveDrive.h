// What changes about the drive while the app runs (whether there is one, its name, the folder
// it is mounted at, whether it is mounted), asked of its one owner, the drive manager, each
// time it is needed: a feature that keeps a copy from the start opens a folder that is not
// there once a set-up, a drive opened on another computer or a move gave the drive another
// name. Any thread may ask.
#pragma once

#include <filesystem>
#include <string>

namespace brevanto {

class DriveUse;

class LiveDrive {
 public:
  virtual bool hasDrive() const = 0;
  // The drive's name; the app's before a drive is set up.
  virtual std::string volumeName() const = 0;
  // Where the drive is mounted, or will be: a folder in the home folder named after it.
  virtual std::filesystem::path mountPoint() const = 0;
  virtual bool mounted() const = 0;
  // The drive's state folder; the app's own files lie in the folder above it.
  virtual const std::filesystem::path& stateDir() const = 0;
  // What the app's own reads of the drive's files enter, so that an eject waits for them.
  virtual DriveUse& use() const = 0;

 protected:
  ~LiveDrive() = default;
};

}  // namespace brevanto
