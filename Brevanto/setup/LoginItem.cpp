/*
 * Creates, detects and removes one autostart file, whose presence is the whole state. Registering
 * builds the text, writes it to a temporary file in the same folder and renames that over the real
 * name, so a reader sees the old entry or the new one but not half of one. Failures of the system
 * calls become DriveError through systemError(), which relies on errno still being that of the
 * failed call.
 */
#include "Brevanto/setup/LoginItem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "DriveCore/common/Errors.h"
#include "DriveCore/platform/Places.h"
#include "DriveCore/platform/UniqueFd.h"

namespace brevanto {

namespace fs = std::filesystem;

namespace {

// errno is copied first, because the library calls that build the message may change it.
drive::DriveError systemError(const std::string& what) {
  const int code = errno;
  return drive::DriveError(code, what + ": " + std::strerror(code));
}

// One line of a desktop entry holds no line break, and a value is plain UTF-8 text.
std::string oneLine(const std::string& text) {
  std::string out;
  for (char c : text) out += (c == '\n' || c == '\r') ? ' ' : c;
  return out;
}

}  // namespace

LoginItem::LoginItem(const drive::Places& places, fs::path program, std::string appName)
    : LoginItem(places.configHome() / "autostart", std::move(program), std::move(appName)) {}

LoginItem::LoginItem(fs::path folder, fs::path program, std::string appName)
    : folder_(std::move(folder)), program_(std::move(program)), appName_(std::move(appName)) {}

// lstat does not follow links, so a symbolic link under this name counts as not registered, as
// does a folder. The contents are not looked at.
LoginItem::Status LoginItem::status() const {
  struct stat info {};
  return ::lstat(file().c_str(), &info) == 0 && S_ISREG(info.st_mode) ? Status::enabled
                                                                      : Status::notRegistered;
}

std::string LoginItem::entryText(const fs::path& program, const std::string& appName) {
  const std::string path = program.string();
  if (path.find('\n') != std::string::npos || path.find('\r') != std::string::npos)
    throw drive::DriveError(EINVAL, "The app's path cannot be written in an autostart entry.");
  // The Exec rules: the argument in double quotes, with ", `, $ and \ escaped by a backslash
  // inside them; then the value's own escaping doubles every backslash, and a literal % is
  // written %%.
  std::string quoted = "\"";
  // The two passes must stay in this order, since the second also doubles the backslashes added by
  // the first. The path /opt/a$b becomes "/opt/a\$b" and then "/opt/a\\$b"; a backslash in the
  // path ends up as four.
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string exec;
  for (char c : quoted) {
    if (c == '\\')
      exec += "\\\\";
    else if (c == '%')
      exec += "%%";
    else
      exec += c;
  }
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" +
         oneLine(appName) +
         "\n"
         "Exec=" +
         exec +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

void LoginItem::registerItem() const {
  // Built before the disk is touched, so a path that cannot be written throws without leaving
  // anything behind.
  const std::string text = entryText(program_, appName_);
  std::error_code error;
  fs::create_directories(folder_, error);
  if (error)
    throw drive::DriveError(error.value(),
                            "could not make " + folder_.string() + ": " + error.message());
  // It has to be in the same folder: rename is atomic only within one file system.
  const fs::path temporary = folder_ / (std::string(".") + fileName + ".tmp");
  // O_TRUNC clears what an interrupted run left, and O_NOFOLLOW makes the open fail if the
  // temporary name is a symbolic link.
  drive::UniqueFd fd(
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd) throw systemError("could not write " + temporary.string());
  std::size_t written = 0;
  // write may take only part of the text, so the loop goes on from what was written, and a call
  // interrupted by a signal is repeated.
  while (written < text.size()) {
    const ssize_t n = ::write(fd.get(), text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Made before the unlink, which could replace errno.
      const drive::DriveError failure = systemError("could not write " + temporary.string());
      ::unlink(temporary.c_str());
      throw failure;
    }
    written += static_cast<std::size_t>(n);
  }
  // The data is flushed before the rename, so that a crash does not leave the final name on an
  // incomplete file. If the flush fails, the rename is not tried and the earlier entry stays.
  if (::fsync(fd.get()) != 0 || ::rename(temporary.c_str(), file().c_str()) != 0) {
    const drive::DriveError failure = systemError("could not write " + file().string());
    ::unlink(temporary.c_str());
    throw failure;
  }
  // Flushing the folder makes the rename itself durable. It is best effort: the entry is already
  // in place, so a failure here is not reported.
  drive::UniqueFd dir(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
}

void LoginItem::unregisterItem() const {
  if (::unlink(file().c_str()) != 0 && errno != ENOENT)
    throw systemError("could not remove " + file().string());
}

}  // namespace brevanto
