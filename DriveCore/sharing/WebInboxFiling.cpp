// Filing web uploads into the mounted drive: each one is fetched whole onto this computer
// first, then enters the drive by one copy under a temporary name and one rename, so the
// drive never shows a part of a file under its real name.
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "DriveCore/common/Errors.h"
#include "DriveCore/files/PathNames.h"
#include "DriveCore/platform/FileSystem.h"
#include "DriveCore/sharing/ShareText.h"
#include "DriveCore/sharing/WebInbox.h"

namespace drive {
namespace {

constexpr std::size_t kFilingMaxNameBytes = 255;
constexpr std::size_t kCopyBlock = 1 << 20;
constexpr int kMostNumbers = 9999;

bool lies(FileSystem& fs, int folder, const std::string& name) {
  try {
    fs.status(folder, name);
    return true;
  } catch (const DriveError& error) {
    return error.code() != ENOENT;  // anything else: the name is not known to be free
  }
}

void removeQuietly(FileSystem& fs, int dir, const std::string& path) {
  try {
    fs.remove(dir, path);
  } catch (const std::exception&) {
  }
}

// The staging file into a new file `name` of the folder, with the upload's time, synced: the
// drive holds every byte before the store's copy may go.
void copyInto(FileSystem& fs, const std::string& from, int folder, const std::string& name,
              WebInbox::Date modified) {
  UniqueFd in = fs.open(AT_FDCWD, from, O_RDONLY | O_NOFOLLOW);
  UniqueFd out = fs.open(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
  Bytes block(kCopyBlock);
  for (;;) {
    const std::size_t got = fs.read(in.get(), block.data(), block.size());
    if (got == 0) break;
    for (std::size_t done = 0; done < got;) {
      done += fs.write(out.get(), block.data() + done, got - done);
    }
  }
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(modified.time_since_epoch()).count();
  if (ns >= 0) {
    const timespec times[2] = {
        {0, UTIME_OMIT},
        {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)}};
    (void)::futimens(out.get(), times);  // the time is a nicety; the bytes are not
  }
  fs.sync(out.get());
  if (::close(out.release()) != 0) throwSystemError(errno);
}

}  // namespace

std::string WebInbox::uniqueName(FileSystem& fs, int folder, const std::string& name) {
  if (!lies(fs, folder, name)) return name;
  const std::string extension(path_names::extension(name));
  const std::string base(extension.empty() ? name : path_names::withoutExtension(name));
  for (int n = 2; n <= kMostNumbers; ++n) {
    // The base gives way to the number, so every candidate stays one valid name.
    const std::string tail = " " + std::to_string(n) + (extension.empty() ? "" : "." + extension);
    const std::size_t room =
        tail.size() < kFilingMaxNameBytes ? kFilingMaxNameBytes - tail.size() : 0;
    const std::string candidate = share_text::cutToBytes(base, room) + tail;
    if (!lies(fs, folder, candidate)) return candidate;
  }
  return name;
}

std::vector<std::string> WebInbox::collect(BlobStore& store, const MasterKey& master,
                                           const std::string& drive, const std::string& staging,
                                           const std::string& mac, const Filing& filing) {
  FileSystem& fs = filing.fileSystem != nullptr ? *filing.fileSystem : FileSystem::standard();
  const auto mounted = [&] { return filing.isMounted && filing.isMounted(drive); };
  const auto log = [&](const std::string& id, const std::string& error) {
    const std::string line = "browser upload " + id + " not filed yet: " + error;
    syslog(LOG_WARNING, "%s", line.c_str());
    if (filing.log) filing.log(line);
  };

  Listing listing;
  try {
    listing = waiting(store, master);
  } catch (const std::exception&) {
    return {};
  }

  std::vector<std::string> filed;
  for (const Waiting& upload : listing.ready) {
    // Unmounted, the mount point is a plain folder: a file put there never reaches the drive
    // and the next mount hides it, while its only other copy would be deleted.
    if (!mounted()) break;
    try {
      const Date now = filing.now ? filing.now() : std::chrono::system_clock::now();
      if (!claim(upload, mac, store, now)) continue;
    } catch (const std::exception& error) {
      log(upload.id, error.what());
      continue;
    }

    const std::string staged = staging + "/" + upload.id;
    try {
      fs.makePrivateDirectories(AT_FDCWD, staging, FileSystem::Resolve::plain);
    } catch (const std::exception& error) {
      log(upload.id, error.what());
      continue;
    }
    try {
      fetch(upload, store, staged, fs);
    } catch (const std::exception& error) {
      removeQuietly(fs, AT_FDCWD, staged);
      log(upload.id, error.what());
      continue;
    }

    std::string destination;
    try {
      UniqueFd top = fs.openDirectory(AT_FDCWD, drive, FileSystem::Resolve::plain);
      // Beneath the drive's top and through no symbolic link: the note chooses the folder.
      UniqueFd folder;
      if (upload.folder.empty()) {
        folder = std::move(top);
      } else {
        std::string relative;
        for (const std::string& component : upload.folder) {
          relative += (relative.empty() ? "" : "/") + component;
        }
        folder = fs.makeDirectories(top.get(), relative, 0755, FileSystem::Resolve::beneath);
      }
      const std::string temporary = incomingName(upload.name, upload.id);
      removeQuietly(fs, folder.get(), temporary);
      try {
        copyInto(fs, staged, folder.get(), temporary, upload.modified);
        destination = uniqueName(fs, folder.get(), upload.name);
        fs.rename(folder.get(), temporary, folder.get(), destination, FileSystem::Replace::no);
      } catch (...) {
        // A part of a file left under the temporary name would be taken in by the drive.
        removeQuietly(fs, folder.get(), temporary);
        throw;
      }
      try {
        fs.sync(folder.get());
      } catch (const std::exception&) {
        // The file is whole under its name; the folder's entry reaches the disk with the next
        // sync of the drive.
      }
      if (!mounted()) {
        // The drive went away while the file was written: whatever reached the plain folder
        // goes, and the upload stays in the store for the next run.
        removeQuietly(fs, folder.get(), destination);
        throw DriveError(ENOTCONN, "the drive is no longer mounted");
      }
    } catch (const std::exception& error) {
      removeQuietly(fs, AT_FDCWD, staged);
      log(upload.id, error.what());
      continue;
    }

    try {
      remove(upload.id, store);
    } catch (const std::exception& error) {
      removeQuietly(fs, AT_FDCWD, staged);
      log(upload.id, error.what());
      continue;
    }
    filed.push_back(destination);
    removeQuietly(fs, AT_FDCWD, staged);
  }
  return filed;
}

}  // namespace drive
