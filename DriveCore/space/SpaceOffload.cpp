// Offloading an item into the drive and putting it back.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <thread>

#include "DriveCore/common/ByteCount.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/common/Sha256.h"
#include "DriveCore/platform/CancellationToken.h"
#include "DriveCore/platform/FileSystem.h"
#include "DriveCore/space/SpaceCleaner.h"
#include "DriveCore/space/SpaceRemoval.h"

namespace drive {
namespace {

// Whether anything is at the path, a link counted as itself; a path that cannot be looked at
// counts as empty, as the steps that follow find out for themselves.
bool existsAt(const std::string& path) {
  try {
    return FileSystem::standard().statusIfExists(AT_FDCWD, path).has_value();
  } catch (const DriveError&) {
    return false;
  }
}

std::string parentPathOf(const std::string& path) {
  return std::filesystem::path(path).parent_path().string();
}
std::string lastOf(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// The hidden name a copy is made under before it is renamed into its place: whatever is left
// of a stopped copy is this, never the place itself.
std::string copyingName(const std::string& destination) {
  return parentPathOf(destination) + "/.offloading-" + lastOf(destination);
}

void copyFile(const std::string& from, const std::string& to, const FileSystem::Status& status) {
  FileSystem& fs = FileSystem::standard();
  UniqueFd in = fs.open(AT_FDCWD, from, O_RDONLY | O_NOFOLLOW);
  UniqueFd out = fs.open(AT_FDCWD, to, O_WRONLY | O_CREAT | O_EXCL, status.permissions);
  std::vector<std::uint8_t> buffer(1 << 20);
  while (true) {
    const std::size_t got = fs.read(in.get(), buffer.data(), buffer.size());
    if (got == 0) break;
    for (std::size_t done = 0; done < got;)
      done += fs.write(out.get(), buffer.data() + done, got - done);
  }
  // The copy carries the original's times: sourceOf() compares them.
  fs.setTimes(out.get(), "", status.accessed, status.modified);
  if (::close(out.release()) != 0) throwSystemError(errno);
}

// Files, folders and links as links; nothing is followed. Throws DriveError.
void copyTree(const std::string& from, const std::string& to) {
  FileSystem& fs = FileSystem::standard();
  const FileSystem::Status status = fs.status(AT_FDCWD, from);
  if (status.kind == FileSystem::Kind::file) return copyFile(from, to, status);
  if (status.kind == FileSystem::Kind::link) {
    fs.makeSymbolicLink(fs.readSymbolicLink(AT_FDCWD, from), AT_FDCWD, to);
    return;
  }
  if (status.kind != FileSystem::Kind::directory)
    return;  // devices, sockets and pipes are not copied
  fs.makeDirectory(AT_FDCWD, to, 0700);
  const std::vector<std::string> names =
      fs.list(fs.open(AT_FDCWD, from, O_RDONLY | O_DIRECTORY | O_NOFOLLOW).get());
  for (const std::string& name : names) copyTree(from + "/" + name, to + "/" + name);
  // The folder's own mode last: a read-only one would refuse the copies into it.
  fs.changeMode(fs.open(AT_FDCWD, to, O_RDONLY | O_DIRECTORY | O_NOFOLLOW).get(),
                status.permissions);
}

std::string offloadErrorText(const std::exception& error) {
  if (const auto* system = dynamic_cast<const DriveError*>(&error)) {
    if (!system->message().empty()) return system->message();
    return std::strerror(system->code());
  }
  return error.what();
}

// Regular files under `path` in name order, each as its place below `path`, its length and
// its modification time; links are not followed. Shared by the original and its copy, whose
// files carry the original's times.
void listSource(const std::string& path, const std::string& place, int depth, Sha256& hash,
                OffloadSource& source) {
  FileSystem& fs = FileSystem::standard();
  FileSystem::Status status;
  try {
    status = fs.status(AT_FDCWD, path);
  } catch (const DriveError&) {
    return;  // gone since it was listed, or out of reach: not part of the source
  }
  if (status.kind == FileSystem::Kind::file) {
    const std::int64_t changed = status.modified;
    const std::uint64_t length = status.size;
    source.files += 1;
    source.bytes += length;
    if (!source.changed || changed > *source.changed) source.changed = changed;
    std::uint8_t numbers[16];
    for (int at = 0; at < 8; ++at) {
      numbers[at] = static_cast<std::uint8_t>(length >> (8 * at));
      numbers[8 + at] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(changed) >> (8 * at));
    }
    // The place ends at its zero byte: no name holds one, so no two listings run together.
    hash.update(place.c_str(), place.size() + 1);
    hash.update(numbers, sizeof numbers);
    return;
  }
  if (status.kind != FileSystem::Kind::directory || depth >= 256) return;
  std::vector<std::string> names;
  try {
    names = fs.list(fs.open(AT_FDCWD, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW).get());
  } catch (const DriveError&) {
    // A folder that cannot be read lists nothing, on both sides alike.
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names)
    listSource(path + "/" + name, place.empty() ? name : place + "/" + name, depth + 1, hash,
               source);
}

// What `path` holds now, in the form of OffloadRecord::madeFrom.
OffloadSource sourceOf(const std::string& path) {
  OffloadSource source;
  Sha256 hash;
  listSource(path, "", 0, hash, source);
  source.listing = hexString(hash.finish());
  return source;
}

std::string clampedSizeText(std::uint64_t bytes) {
  const auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return byteCountText(std::min(bytes, largest));
}

}  // namespace

OffloadRecord SpaceCleaner::offload(const SpaceItem& item, const std::string& group,
                                    const std::function<void(const OffloadRecord&)>& progress,
                                    const CancellationToken* cancel) {
  if (!offloadGroups().count(group)) throw SpaceCleanError(group + " is not moved to the drive");
  const std::vector<std::string> components = checkPath(item.path);
  if (components.size() < 2 && group != "models")
    throw SpaceCleanError(item.path + " is too near the top of the home folder");
  if (!components.empty() && group != "archives" && group != "machines") {
    const std::string joined = join(components);
    for (const std::string& library : options_.layout.libraryFolders)
      if (joined == library || joined.rfind(library + "/", 0) == 0)
        throw SpaceCleanError(item.path + " belongs to an app");
  }
  const auto driveStatus = FileSystem::standard().statusIfExists(AT_FDCWD, options_.drive,
                                                                 FileSystem::FinalLink::followed);
  if (!driveStatus || driveStatus->kind != FileSystem::Kind::directory)
    throw SpaceCleanError("The drive is not in the file manager");

  std::optional<OffloadRecord> earlier;
  {
    std::lock_guard<std::mutex> held(lock_);
    for (auto record = records_.rbegin(); record != records_.rend(); ++record)
      if (record->original == item.path && record->stage != OffloadRecord::Stage::done) {
        earlier = *record;
        break;
      }
  }
  const std::string noRoom = "There is no free name for " + item.name + " in the drive. Nothing was copied.";
  OffloadRecord record;
  bool copy = true;
  if (!earlier) {
    const auto destination = place(components);
    if (!destination) throw SpaceCleanError(noRoom);
    record = OffloadRecord{item.path, *destination, 0, 0, OffloadRecord::Stage::copying, std::chrono::system_clock::now()};
  } else {
    record = *earlier;
    bool stale = false;  // a whole copy of what the original no longer is, or may not be
    if (record.stage == OffloadRecord::Stage::uploading && existsAt(record.destination)) {
      // A stopped wait resumes only on a copy of what the original still is: an edit made
      // meanwhile keeps the size, and removing the original would leave the old bytes.
      copy = !(record.madeFrom && *record.madeFrom == sourceOf(item.path));
      stale = copy;
    }
    if (copy) {
      // Only what this offload made is removed: its hidden copy, or a copy at the place that
      // still is exactly what it made. Anything else there may be the user's, so the copy goes
      // to a new place instead.
      if (existsAt(copyingName(record.destination))) removeForGood(copyingName(record.destination), options_.drive);
      if (stale && record.madeFrom && sourceOf(record.destination) == *record.madeFrom)
        removeForGood(record.destination, options_.drive);
      if (existsAt(record.destination)) {
        const auto destination = place(components);
        if (!destination) throw SpaceCleanError(noRoom);
        record.destination = *destination;
      }
      record.stage = OffloadRecord::Stage::copying;
      record.madeFrom.reset();
    }
  }
  record.problem.reset();
  const Census counted = census(item.path);
  record.files = counted.files;
  record.bytes = counted.bytes;

  auto report = [&] {
    save(record);
    if (progress) progress(record);
  };
  auto fail = [&](const std::string& message) -> SpaceCleanError {
    record.stage = OffloadRecord::Stage::failed;
    record.problem = message;
    report();
    return SpaceCleanError(message);
  };

  if (copy) {
    if (counted.kept > 0)
      throw fail(item.name + " holds " + (counted.kept == 1 ? std::string("a file") : std::to_string(counted.kept) + " files") +
                 " whose name starts with \u201c._\u201d, which the drive keeps only on this computer. It was not moved.");
    if (options_.roomLeft) {
      if (const auto room = options_.roomLeft(); room && *room < record.bytes)
        throw fail(item.name + " is " + clampedSizeText(record.bytes) + ", and your drive has " +
                   clampedSizeText(*room) + " left. Nothing was copied.");
    }
    // Taken before the copy: a change while it is made shows at the end, as any later one.
    record.madeFrom = sourceOf(item.path);
    report();
    const std::string hidden = copyingName(record.destination);
    try {
      FileSystem& fs = FileSystem::standard();
      fs.makeDirectories(AT_FDCWD, parentPathOf(record.destination), 0777,
                         FileSystem::Resolve::plain);
      copyTree(item.path, hidden);
      fs.rename(AT_FDCWD, hidden, AT_FDCWD, record.destination, FileSystem::Replace::no);
    } catch (const std::exception& error) {
      if (existsAt(hidden)) removeForGood(hidden, options_.drive);
      throw fail("Could not copy " + item.name + " into the drive: " + offloadErrorText(error));
    }
    record.stage = OffloadRecord::Stage::uploading;
    report();
  }

  const auto pause = std::chrono::milliseconds(static_cast<std::int64_t>(options_.pollInterval * 1000));
  for (bool first = true;; first = false) {
    if (!first && !existsAt(record.destination)) throw fail(item.name + " disappeared from the drive");
    if (options_.isStored && options_.isStored(record.destination)) break;
    if (cancel && cancel->isCancelled()) throw CancelledError();
    if (cancel) {
      if (!const_cast<CancellationToken*>(cancel)->sleepFor(pause)) throw CancelledError();
    } else {
      std::this_thread::sleep_for(pause);
    }
  }

  const Census copied = census(record.destination);
  if (copied.files != record.files || copied.bytes != record.bytes)
    throw fail("The copy of " + item.name + " in the drive is not complete (" + std::to_string(copied.files) + " of " +
               std::to_string(record.files) + " files). The original was left alone.");
  const Census now = census(item.path);
  if (now.kept > 0)
    throw fail(item.name + " now holds files whose name starts with \u201c._\u201d, which the drive keeps only on this "
               "computer. The original was left alone; the copy stays in the drive.");
  if (now.files != record.files || now.bytes != record.bytes ||
      sourceOf(item.path) != *record.madeFrom)
    throw fail(item.name + " changed while it was being moved. The original was left alone; the copy stays in the drive.");
  try {
    removeTree(item.path);
  } catch (const std::exception& error) {
    throw fail(item.name + " is in the drive, but the original could not be removed: " +
               offloadErrorText(error));
  }
  if (options_.leaveLink) {
    try {
      FileSystem::standard().makeSymbolicLink(record.destination, AT_FDCWD, item.path);
      record.linked = true;
    } catch (const DriveError&) {
      // The move is done either way; the record says no link was left.
    }
  }
  record.stage = OffloadRecord::Stage::done;
  record.finished = std::chrono::system_clock::now();
  report();
  return record;
}

void SpaceCleaner::putBack(const OffloadRecord& record) {
  if (record.stage != OffloadRecord::Stage::done) throw SpaceCleanError("That move has not finished");
  if (!existsAt(record.destination)) throw SpaceCleanError(lastOf(record.destination) + " is no longer in the drive");
  FileSystem& fs = FileSystem::standard();
  if (const auto status = fs.statusIfExists(AT_FDCWD, record.original)) {
    if (status->kind != FileSystem::Kind::link)
      throw SpaceCleanError("Something else is now at " + record.original);
    fs.remove(AT_FDCWD, record.original);
  }
  auto undo = [&] {
    try {
      if (existsAt(record.original)) removeTree(record.original);
    } catch (const std::exception&) {
      // Ignored: the copy in the drive is still whole, and the link below leads to it.
    }
    if (record.linked) {
      try {
        fs.makeSymbolicLink(record.destination, AT_FDCWD, record.original);
      } catch (const DriveError&) {
        // Ignored as above: the original's place is then empty, the copy still whole.
      }
    }
  };
  try {
    fs.makeDirectories(AT_FDCWD, parentPathOf(record.original), 0777, FileSystem::Resolve::plain);
    copyTree(record.destination, record.original);
  } catch (const std::exception& error) {
    undo();
    throw SpaceCleanError("Could not bring " + lastOf(record.original) +
                          " back: " + offloadErrorText(error));
  }
  const Census back = census(record.original);
  const Census copy = census(record.destination);
  if (back.files != copy.files || back.bytes != copy.bytes) {
    undo();
    throw SpaceCleanError(lastOf(record.original) + " did not come back whole; it is still in the drive");
  }
  removeTree(record.destination);
  std::lock_guard<std::mutex> writing(writing_);
  {
    std::lock_guard<std::mutex> held(lock_);
    records_.erase(std::remove_if(records_.begin(), records_.end(),
                                  [&](const OffloadRecord& old) {
                                    return old.original == record.original && old.destination == record.destination;
                                  }),
                   records_.end());
  }
  writeJournal();
}

}  // namespace drive
