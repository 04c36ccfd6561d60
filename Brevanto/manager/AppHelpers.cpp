/*
 * Gathers stateless helpers for build settings, output, file checks and texts. The file helpers
 * report trouble through error codes and turn it into a plain answer, such as "not free" or a size
 * of 0. The mount-failure text is chosen by searching the mount's output for known phrases, and it
 * draws on the app name and support address given here.
 */
#include "Brevanto/manager/AppHelpers.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "DriveCore/common/ByteCount.h"
#include "DriveCore/config/DriveIdentity.h"
#include "DriveCore/platform/Preferences.h"

#ifndef BREVANTO_APP_DISPLAY_NAME
#define BREVANTO_APP_DISPLAY_NAME ""
#endif
#ifndef BREVANTO_SUPPORT_ADDRESS
#define BREVANTO_SUPPORT_ADDRESS "support@brevanto.invalid"
#endif
#ifndef BREVANTO_SERVICE_SITE
#define BREVANTO_SERVICE_SITE "https://brevanto.invalid"
#endif

namespace brevanto {

namespace fs = std::filesystem;

std::string appDisplayName() {
  const std::string name = BREVANTO_APP_DISPLAY_NAME;
  return name.empty() ? "Drive" : name;
}

std::string supportAddress() { return BREVANTO_SUPPORT_ADDRESS; }

std::string serviceSite() {
  // Tests point a built app at their fake account server, as BREVANTO_MOUNT_PROGRAM points it
  // at another mount program.
  const char* chosen = std::getenv("BREVANTO_SERVICE_SITE");
  // A variable that is set but empty counts as unset. The environment is read at each call.
  return chosen && *chosen ? chosen : BREVANTO_SERVICE_SITE;
}

bool passwordLinksOn(const drive::Preferences& preferences) {
  return preferences.getBool("PasswordLinks", true);
}

void printLine(const std::string& text) {
  const std::string line = text + "\n";
  std::size_t written = 0;
  // A write may take only part of the line: if 4 of 10 bytes go out, the next pass sends the
  // remaining 6. One interrupted by a signal is repeated from the same place.
  while (written < line.size()) {
    const ssize_t done = ::write(STDOUT_FILENO, line.data() + written, line.size() - written);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return;  // standard output is gone; there is no one left to tell
    written += static_cast<std::size_t>(done);
  }
}

bool isMountPointFree(const fs::path& folder) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(folder, error);
  // Tested before `error`, since a missing path can set the error code as well. The status is that
  // of the path itself, so a symbolic link is not free, even one to an empty folder.
  if (status.type() == fs::file_type::not_found) return true;
  if (error || status.type() != fs::file_type::directory) return false;
  fs::directory_iterator entries(folder, error);
  if (error) return false;
  for (const fs::directory_entry& entry : entries)
    if (entry.path().filename() != ".DS_Store") return false;
  return true;
}

std::uint64_t itemSize(const fs::path& item) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(item, error);
  if (error) return 0;
  if (status.type() == fs::file_type::regular) {
    const auto size = fs::file_size(item, error);
    return error ? 0 : size;
  }
  if (status.type() != fs::file_type::directory) return 0;
  std::uint64_t total = 0;
  // Subfolders that deny access are skipped instead of ending the walk, and links to folders are
  // not entered by default.
  fs::recursive_directory_iterator walk(item, fs::directory_options::skip_permission_denied, error);
  if (error) return 0;
  for (auto end = fs::recursive_directory_iterator(); walk != end; walk.increment(error)) {
    // A failed step ends the walk, and the sum so far is returned.
    if (error) break;
    // Each entry has its own error code, so one unreadable file is left out without stopping the
    // walk.
    std::error_code entryError;
    // The link test is needed because `is_regular_file` follows links. A folder with files of 100
    // and 50 bytes and a link to the first counts 150, not 250.
    if (walk->is_symlink(entryError) || !walk->is_regular_file(entryError)) continue;
    const auto size = walk->file_size(entryError);
    if (!entryError) total += size;
  }
  return total;
}

std::string byteCountText(std::uint64_t bytes) { return drive::byteCountText(bytes); }

std::string hexString(const drive::Bytes& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const auto byte : bytes) {
    // High four bits first, and leading zeros stay: 0x05 gives "05" and 0x3A gives "3a", so the
    // text is twice as long as the input.
    text += digits[static_cast<std::uint8_t>(byte) >> 4];
    text += digits[static_cast<std::uint8_t>(byte) & 0xF];
  }
  return text;
}

std::optional<std::string> queryValue(
    const std::string& name,
    const std::vector<std::pair<std::string, std::optional<std::string>>>& items) {
  // The first match decides even when it has no value; a later item of the same name is not looked
  // at.
  for (const auto& [itemName, value] : items)
    if (itemName == name) return value;
  return std::nullopt;
}

MountFailure mountFailureText(const std::string& output) {
  std::string lower = output;
  // The phrases below are in lower case, so the output is lowered to match. Going through
  // `unsigned char` matters because `tolower` is undefined for negative values, which bytes beyond
  // ASCII can be.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto has = [&](const char* phrase) { return lower.find(phrase) != std::string::npos; };
  const std::string helper = std::string("mount_") + drive::DriveIdentity::fileSystemName;
  // The order of the tests matters: output that says both "is disabled" and "operation not
  // permitted" gets the approval text. The helper's name counts only together with "no such file",
  // as it may appear in other failures.
  const bool approval = has("is disabled") || has("couldn\u2019t communicate with a helper") ||
                        has("couldn't communicate with a helper") || has("probing resource") ||
                        (has(helper.c_str()) && has("no such file"));
  if (approval)
    return {
        "Your drive is switched off in system settings, so it can\u2019t show in the file manager. "
        "Click Open System Settings, choose By Category, click \u24D8 next to File System "
        "Extensions, and turn on " +
            appDisplayName() + ". Your drive appears by itself after that.",
        true};
  if (has("already exists") || has("resource busy"))
    return {
        "The system is still holding on to your drive from before. Restart your computer, then "
        "open " +
            appDisplayName() + " again. Your files are safe.",
        false};
  if (has("operation not permitted") || has("permission denied"))
    return {
        "The system didn\u2019t allow the drive to start. Restart your computer and try again. "
        "If it keeps happening, write to " +
            supportAddress() + ".",
        false};
  // Output that matches no phrase, including empty output, ends here.
  return {
      "Your drive didn\u2019t start this time. Your files are safe. Try again; if it keeps "
      "happening, restart your computer or write to " +
          supportAddress() + ".",
      false};
}

}  // namespace brevanto
