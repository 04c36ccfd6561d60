// Earlier versions of a file of the mounted drive: older copies in the batch folders of its
// trash ("<trash>/<yyyy-MM-dd HH.mm.ss>/<the file's path>"). Finds them, names a copy put
// back beside the current file, and puts a version back in its place. Works only through the
// file system of the mounted drive; keeps no state; any thread.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "DriveCore/files/EarlierVersion.h"

namespace drive {

class Versions {
 public:
  using Date = EarlierVersion::Date;
  // A time zone (IANA id) for the batch names and the copy names; none means the system's.
  using TimeZone = std::optional<std::string>;

  // Refusals of restore(). No text of its own: the window that catches it words it.
  class Problem : public std::exception {
   public:
    enum class Kind { currentNotStored };
    explicit Problem(Kind kind) : kind_(kind) {}
    Kind kind() const { return kind_; }
    const char* what() const noexcept override { return "currentNotStored"; }
    friend bool operator==(const Problem& a, const Problem& b) { return a.kind_ == b.kind_; }

   private:
    Kind kind_;
  };

  Versions() = delete;

  // The regular files at the file's path inside each batch folder of the trash, newest first.
  // Empty for anything outside the drive, the drive itself and the trash. Never fails.
  static std::vector<EarlierVersion> earlier(const std::string& file, const std::string& drive,
                                             const std::string& trashName,
                                             const TimeZone& zone = std::nullopt);

  // "<base> (version of 3 Mar 2025, 14.05).<ext>", numbered 2 to 199 while `taken` says the
  // name is used, then ended by six random hex digits. Never fails.
  static std::string copyName(const std::string& current, Date saved,
                              const std::function<bool(const std::string&)>& taken,
                              const TimeZone& zone = std::nullopt);

  // Moves the version out of the trash beside the current file, under copyName(); returns its
  // new path. Throws DriveError with the system's error number.
  static std::string putBackAsCopy(const EarlierVersion& version, const std::string& current,
                                   const TimeZone& zone = std::nullopt);

  // Replaces the current file with the version. Throws Problem (currentNotStored) before
  // anything changes when the current file exists but is not stored; DriveError when the
  // current file cannot be removed (a folder is never removed) or the version not moved.
  static void restore(const EarlierVersion& version, const std::string& current,
                      const std::function<bool(const std::string&)>& currentIsStored);
};

}  // namespace drive
