/*
 * Packs a file or folder into a zip with libarchive, reads an archive through to test it, and
 * unpacks one below a destination folder. Packing walks the tree from folder to folder by open
 * descriptors, and unpacking walks the parts of each entry's name the same way, so neither follows
 * a symbolic link below its starting folder. Unpacking puts folder modes and times aside and sets
 * them after the last entry. Errors caught by step and bad libarchive results end in a
 * SpaceCleanError that names the item. Neither direction removes what it has written when it fails
 * or is cancelled, so that is left to the caller.
 */
#include "DriveCore/appbackup/ZipArchive.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DriveCore/common/Errors.h"
#include "DriveCore/common/Utf8.h"
#include "DriveCore/platform/FileSystem.h"
#include "DriveCore/platform/UniqueFd.h"
#include "DriveCore/space/SpaceCleanError.h"

namespace drive {
namespace {

// 1,048,576 bytes: the size of the packing buffer and the block size the reader asks for.
constexpr std::size_t kBlock = 1 << 20;
// Deeper trees fail rather than exhaust descriptors or the stack.
constexpr int kMaxArchiveDepth = kZipDeepest;

// What was being done to the archive when it failed, as the failure text says it.
constexpr const char* kZipWriting = "written";
constexpr const char* kZipReading = "read";
constexpr const char* kZipUnpacking = "unpacked";

// The word in doing completes the sentence: "read" with "a.zip: no entries" gives "The archive
// could not be read: a.zip: no entries".
[[noreturn]] void fail(const char* doing, const std::string& detail) {
  throw SpaceCleanError(std::string("The archive could not be ") + doing + ": " + detail);
}

// Takes the error number as an argument because building the text could change errno before it is
// read.
[[noreturn]] void failErrno(const char* doing, const std::string& what, int error) {
  fail(doing, what + ": " + std::strerror(error));
}

// Runs a call of the file system; its DriveError becomes the archive's failure for `what`.
template <typename Call>
auto step(const char* doing, const std::string& what, Call&& call) -> decltype(call()) {
  // Other exceptions, such as a cancellation, pass through unchanged. The catch needs no return,
  // as failErrno does not come back.
  try {
    return call();
  } catch (const DriveError& error) {
    failErrno(doing, what, error.code());
  }
}

// Nanoseconds since 1970 of a time of an entry.
std::int64_t nanosecondsOf(const timespec& time) {
  // Widened before the multiplication, so the product is computed in 64 bits. Before 1970 the
  // parts still add up: -2 seconds and 500,000,000 nanoseconds give -1,500,000,000.
  return std::int64_t(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// libarchive may have no text for an error, hence the fallback. The result is a copy, since the
// text belongs to the handle and goes away with it.
std::string archiveMessage(archive* handle, const char* fallback) {
  const char* text = archive_error_string(handle);
  return text && *text ? text : fallback;
}

// Also runs when packing is left by an exception. Freeing an open writer closes it without a way
// to report failure, so packZip closes it itself first.
struct WriterDeleter {
  void operator()(archive* handle) const { archive_write_free(handle); }
};
struct ReaderDeleter {
  void operator()(archive* handle) const { archive_read_free(handle); }
};
// For entries made with archive_entry_new. Those that archive_read_next_header hands out belong to
// the reader and must not be put into an Entry.
struct EntryDeleter {
  void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};
using Writer = std::unique_ptr<archive, WriterDeleter>;
using Reader = std::unique_ptr<archive, ReaderDeleter>;
using Entry = std::unique_ptr<archive_entry, EntryDeleter>;

// Names go into the archive as UTF-8 whatever the process's locale, so a name packed under
// the C locale unpacks the same under any other.
void setName(archive_entry* entry, const std::string& name) {
  if (isValidUTF8(name))
    archive_entry_set_pathname_utf8(entry, name.c_str());
  else
    archive_entry_set_pathname(entry, name.c_str());
}

// Asks for UTF-8 first, which yields nothing when the stored name cannot be converted; then the
// raw bytes serve. An empty result is refused later by safeComponents.
std::string entryName(archive_entry* entry) {
  if (const char* utf8 = archive_entry_pathname_utf8(entry)) return utf8;
  if (const char* plain = archive_entry_pathname(entry)) return plain;
  return {};
}

std::string entryLinkTarget(archive_entry* entry) {
  if (const char* utf8 = archive_entry_symlink_utf8(entry)) return utf8;
  if (const char* plain = archive_entry_symlink(entry)) return plain;
  return {};
}

// ---- packing ----

struct Packer {
  // The handle and the token are borrowed, so both must outlive the Packer.
  archive* out;
  const CancellationToken& cancel;
  // One buffer serves all files of a run; copyData hands each block to libarchive before it reads
  // the next.
  std::vector<char> buffer = std::vector<char>(kBlock);

  void header(archive_entry* entry, const std::string& name) {
    // libarchive's codes fall as trouble grows, so this lets warnings pass and stops at failed or
    // fatal results.
    if (archive_write_header(out, entry) < ARCHIVE_WARN)
      fail(kZipWriting, name + ": " + archiveMessage(out, "cannot write the archive"));
  }

  void describe(archive_entry* entry, const std::string& name, const FileSystem::Status& status) {
    setName(entry, name);
    const mode_t type = status.kind == FileSystem::Kind::directory ? S_IFDIR
                        : status.kind == FileSystem::Kind::link    ? S_IFLNK
                                                                   : S_IFREG;
    archive_entry_set_mode(entry, type | status.permissions);
    archive_entry_set_uid(entry, status.owner);
    archive_entry_set_gid(entry, status.group);
    // Seconds rounded down, so a time before 1970 keeps a nanosecond part in [0, 1e9).
    std::int64_t seconds = status.modified / 1'000'000'000;
    // Division rounds toward zero, so -1,500,000,000 first gives -1 second and -500,000,000
    // nanoseconds; the correction below makes that -2 seconds and 500,000,000.
    std::int64_t nanoseconds = status.modified % 1'000'000'000;
    if (nanoseconds < 0) {
      nanoseconds += 1'000'000'000;
      seconds -= 1;
    }
    archive_entry_set_mtime(entry, static_cast<time_t>(seconds), static_cast<long>(nanoseconds));
  }

  // What was opened, as the entry describes it (the name may have changed meanwhile).
  static FileSystem::Status statusOf(int fd, const std::string& where) {
    // An empty name asks about the descriptor itself.
    return step(kZipWriting, where, [&] { return FileSystem::standard().status(fd, ""); });
  }

  // `where` is the item's path for messages; `parent`/`leaf` open it without following links.
  void add(int parent, const std::string& leaf, const std::string& where, const std::string& name,
           int depth) {
    // Writes one item and, for a folder, calls itself for each child. The first look at the item
    // picks the branch; files and folders are then opened without following links, and are
    // described from what was opened.
    cancel.check();
    if (depth > kMaxArchiveDepth) fail(kZipWriting, where + ": folders nested too deep");
    FileSystem& fs = FileSystem::standard();
    const FileSystem::Status found =
        step(kZipWriting, where, [&] { return fs.status(parent, leaf); });
    Entry entry(archive_entry_new());
    // A link is stored as a link with its target text; what it points to is not packed through it.
    if (found.kind == FileSystem::Kind::link) {
      const std::string target =
          step(kZipWriting, where, [&] { return fs.readSymbolicLink(parent, leaf); });
      describe(entry.get(), name, found);
      archive_entry_set_size(entry.get(), 0);
      if (isValidUTF8(target))
        archive_entry_set_symlink_utf8(entry.get(), target.c_str());
      else
        archive_entry_set_symlink(entry.get(), target.c_str());
      header(entry.get(), name);
    } else if (found.kind == FileSystem::Kind::file) {
      const UniqueFd file =
          step(kZipWriting, where, [&] { return fs.open(parent, leaf, O_RDONLY | O_NOFOLLOW); });
      const FileSystem::Status status = statusOf(file.get(), where);
      describe(entry.get(), name, status);
      // The size must be set before the header goes out, and copyData then delivers exactly that
      // many bytes.
      archive_entry_set_size(entry.get(), static_cast<la_int64_t>(status.size));
      header(entry.get(), name);
      copyData(file.get(), status.size, where);
    } else if (found.kind == FileSystem::Kind::directory) {
      const UniqueFd folder = step(kZipWriting, where, [&] {
        return fs.open(parent, leaf, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
      });
      const FileSystem::Status status = statusOf(folder.get(), where);
      // The closing slash is how a zip marks an entry as a folder.
      describe(entry.get(), name + "/", status);
      archive_entry_set_size(entry.get(), 0);
      header(entry.get(), name);
      // The folder's entry goes out before its children, an order the last pass of unpackZip
      // builds on. Its descriptor stays open during the recursion, so each level costs one
      // descriptor, which the depth limit bounds.
      for (const std::string& child : listNames(folder.get(), where))
        add(folder.get(), child, where + "/" + child, name + "/" + child, depth + 1);
    }
    // Sockets, pipes and devices have no meaning in an archive of files.
  }

  // Copies exactly the size stated in the header. With full reads, 2,500,000 bytes go in blocks of
  // 1,048,576, 1,048,576 and 402,848. A file that grows meanwhile is cut at the stated size, and
  // one that ends early is a failure.
  void copyData(int file, std::uint64_t size, const std::string& where) {
    std::uint64_t left = size;
    while (left > 0) {
      cancel.check();
      const std::size_t got = step(kZipWriting, where, [&] {
        return FileSystem::standard().read(file, reinterpret_cast<std::uint8_t*>(buffer.data()),
                                           std::min<std::uint64_t>(left, buffer.size()));
      });
      if (got == 0) fail(kZipWriting, where + ": the file shrank while it was packed");
      if (archive_write_data(out, buffer.data(), static_cast<std::size_t>(got)) < 0)
        fail(kZipWriting, where + ": " + archiveMessage(out, "cannot write the archive"));
      left -= static_cast<std::uint64_t>(got);
    }
  }

  // Sorted, so one tree always packs into the same archive.
  static std::vector<std::string> listNames(int folder, const std::string& where) {
    std::vector<std::string> names =
        step(kZipWriting, where, [&] { return FileSystem::standard().list(folder); });
    std::sort(names.begin(), names.end());
    return names;
  }
};

// ---- unpacking ----

std::vector<std::string> safeComponents(const std::string& name) {
  // Splits an entry's name into the parts to walk: "a/./b//c/" gives a, b and c. Any ".." is
  // refused, even in "a/../b", which would stay inside the folder.
  if (name.empty() || name.front() == '/')
    fail(kZipUnpacking, name + ": an absolute or empty name");
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= name.size()) {
    // After the last slash find returns npos, which min turns into the end of the name; start then
    // moves past the end and the loop stops.
    const std::size_t slash = std::min(name.find('/', start), name.size());
    std::string part = name.substr(start, slash - start);
    if (part == "..") fail(kZipUnpacking, name + ": a name that leaves the folder");
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    start = slash + 1;
  }
  // A name such as "./" leaves nothing over, and unpackZip needs a last part to work on.
  if (parts.empty()) fail(kZipUnpacking, name + ": an absolute or empty name");
  return parts;
}

// Opens (creating when `create`) the folder made of parts[0, count) below `root`, never
// through a symbolic link.
UniqueFd openFolder(int root, const std::vector<std::string>& parts, std::size_t count,
                    const std::string& name, bool create) {
  FileSystem& fs = FileSystem::standard();
  // Opening "." gives a new descriptor for the root, so the result can be closed without closing
  // the caller's. With a count of 0 this is what comes back.
  UniqueFd current =
      step(kZipUnpacking, name, [&] { return fs.open(root, ".", O_RDONLY | O_DIRECTORY); });
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW;
  for (std::size_t at = 0; at < count; ++at) {
    const std::string& part = parts[at];
    UniqueFd next;
    try {
      try {
        next = fs.open(current.get(), part, flags);
      } catch (const DriveError& error) {
        // Without create, a missing folder goes on to the outer handler and fails the unpacking.
        if (error.code() != ENOENT || !create) throw;
        try {
          // A parent without an entry of its own keeps this mode; if its entry comes later, the
          // last pass of unpackZip sets the stored one.
          fs.makeDirectory(current.get(), part, 0700);
        } catch (const DriveError& made) {
          // EEXIST means that something took the name since the failed open; the open below then
          // decides whether it is a real folder.
          if (made.code() != EEXIST) failErrno(kZipUnpacking, name, made.code());
        }
        next = fs.open(current.get(), part, flags);
      }
    } catch (const DriveError& error) {
      // Opening a link with these flags can give either code, and a plain file gives ENOTDIR too,
      // so a second look tells which of them is in the way.
      if (error.code() == ELOOP || error.code() == ENOTDIR) {
        const auto status = fs.statusOrNone(current.get(), part);
        if (status && status->kind == FileSystem::Kind::link)
          fail(kZipUnpacking, name + ": the name leads through a symbolic link");
      }
      failErrno(kZipUnpacking, name, error.code());
    }
    // Closes the level above, so a deep name does not pile up descriptors.
    current = std::move(next);
  }
  return current;
}

// Removes a file or link in the way of a new entry; a folder in the way is an error.
void clearPlace(int parent, const std::string& leaf, const std::string& name) {
  step(kZipUnpacking, name, [&] { FileSystem::standard().removeIfExists(parent, leaf); });
}

// Gives an unpacked item its entry's time; an entry without one leaves the item's.
void keepTime(int dir, const std::string& leaf, const timespec& changed, const std::string& name) {
  if (changed.tv_nsec == UTIME_OMIT) return;
  // The zip entry's modification time is used for both times that setTimes takes.
  const std::int64_t at = nanosecondsOf(changed);
  step(kZipUnpacking, name, [&] { FileSystem::standard().setTimes(dir, leaf, at, at); });
}

// UTIME_OMIT lies outside the 0 to 999,999,999 range of real nanoseconds, so it can mark a missing
// time without a separate flag.
timespec entryTime(archive_entry* entry) {
  if (!archive_entry_mtime_is_set(entry)) return {0, UTIME_OMIT};
  return {archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)};
}

// Keeps the permission bits and the sticky bit and drops set-user-ID and set-group-ID: 04755
// becomes 0755.
mode_t keptMode(archive_entry* entry) { return archive_entry_perm(entry) & 01777; }

// Holds a folder's final mode and time until its content is in place. The parts are kept instead
// of an open descriptor, so an archive with many folders does not use up descriptors.
struct FolderSeen {
  std::vector<std::string> parts;
  std::string name;
  mode_t mode;
  timespec changed;
};

// Zip is the one format switched on, so a file of another kind fails. The caller passes the word
// for the failure text, as both testing and unpacking open archives here.
Reader openReader(const std::filesystem::path& archivePath, const char* doing) {
  Reader in(archive_read_new());
  archive_read_support_format_zip(in.get());
  if (archive_read_open_filename(in.get(), archivePath.c_str(), kBlock) != ARCHIVE_OK)
    fail(doing, archivePath.string() + ": " + archiveMessage(in.get(), "cannot open the archive"));
  return in;
}

}  // namespace

void packZip(const std::filesystem::path& item, const std::filesystem::path& archivePath,
             const CancellationToken& cancel) {
  // Checked before the archive is opened for writing, so a run cancelled beforehand creates no
  // file and leaves an existing one alone.
  cancel.check();
  Writer out(archive_write_new());
  archive_write_set_format_zip(out.get());
  archive_write_set_options(out.get(), "zip:compression=deflate");
  // A last block of one byte means no padding: the file ends where the zip ends.
  archive_write_set_bytes_in_last_block(out.get(), 1);
  if (archive_write_open_filename(out.get(), archivePath.c_str()) != ARCHIVE_OK)
    fail(kZipWriting, archivePath.string() + ": " + archiveMessage(out.get(), "cannot create"));
  // The item's own name is the archive's top folder, as for any other entry.
  std::filesystem::path whole = item.lexically_normal();
  // A normalized "/opt/editor/" has an empty file name, and its parent path is "/opt/editor",
  // which gives the leaf editor. The root has no relative path, stays as it is and is refused
  // below for its empty leaf.
  if (whole.has_relative_path() && !whole.has_filename()) whole = whole.parent_path();
  const std::string leaf = whole.filename().string();
  if (leaf.empty() || leaf == "." || leaf == "..")
    fail(kZipWriting, item.string() + ": no item name");
  std::filesystem::path parentPath = whole.parent_path();
  // A bare name such as "editor" has no parent path; its folder is the current one.
  if (parentPath.empty()) parentPath = ".";
  const UniqueFd parent = step(kZipWriting, item.string(), [&] {
    return FileSystem::standard().open(AT_FDCWD, parentPath.string(), O_RDONLY | O_DIRECTORY);
  });
  Packer packer{out.get(), cancel};
  packer.add(parent.get(), leaf, item.string(), leaf, 0);
  // The zip's central directory is written on closing, so the archive is not complete before this
  // succeeds, and a full disk may show only here.
  if (archive_write_close(out.get()) != ARCHIVE_OK)
    fail(kZipWriting, archivePath.string() + ": " + archiveMessage(out.get(), "cannot write"));
}

// Reads each entry to its end and writes nothing; the reading itself makes libarchive check
// lengths and checksums. An archive without entries fails as well.
void testZip(const std::filesystem::path& archivePath, const CancellationToken& cancel) {
  cancel.check();
  Reader in = openReader(archivePath, kZipReading);
  archive_entry* entry = nullptr;
  int entries = 0;
  while (true) {
    const int next = archive_read_next_header(in.get(), &entry);
    if (next == ARCHIVE_EOF) break;
    // A warning about a header is accepted, while for the data below any result other than OK or
    // the end is a failure.
    if (next < ARCHIVE_WARN)
      fail(kZipReading, archivePath.string() + ": " + archiveMessage(in.get(), "damaged archive"));
    ++entries;
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    while (true) {
      cancel.check();
      const int got = archive_read_data_block(in.get(), &block, &size, &offset);
      if (got == ARCHIVE_EOF) break;
      // A bad CRC or a wrong length comes as a warning at the entry's end.
      if (got != ARCHIVE_OK)
        fail(kZipReading, entryName(entry) + ": " + archiveMessage(in.get(), "damaged entry"));
    }
  }
  if (entries == 0) fail(kZipReading, archivePath.string() + ": no entries");
}

// Works in two passes: entries are written in archive order, with folders kept open to the owner,
// and then the folders get their stored modes and times.
void unpackZip(const std::filesystem::path& archivePath, const std::filesystem::path& destination,
               const CancellationToken& cancel) {
  cancel.check();
  Reader in = openReader(archivePath, kZipUnpacking);
  FileSystem& fs = FileSystem::standard();
  const UniqueFd root = step(kZipUnpacking, destination.string(), [&] {
    return fs.makeDirectories(AT_FDCWD, destination.string(), 0777, FileSystem::Resolve::plain);
  });

  std::vector<FolderSeen> folders;
  archive_entry* entry = nullptr;
  while (true) {
    cancel.check();
    const int next = archive_read_next_header(in.get(), &entry);
    if (next == ARCHIVE_EOF) break;
    if (next < ARCHIVE_WARN)
      fail(kZipUnpacking,
           archivePath.string() + ": " + archiveMessage(in.get(), "damaged archive"));
    const std::string name = entryName(entry);
    // Done before the type test, so a refused name stops the unpacking even on an entry that would
    // be skipped.
    const std::vector<std::string> parts = safeComponents(name);
    const std::string& leaf = parts.back();
    const mode_t type = archive_entry_filetype(entry);
    if (type != AE_IFDIR && type != AE_IFREG && type != AE_IFLNK) continue;
    UniqueFd parent = openFolder(root.get(), parts, parts.size() - 1, name, true);
    const timespec changed = entryTime(entry);
    if (type == AE_IFDIR) {
      // A folder already there is kept and filled further; a file or link in its place is removed
      // first.
      const auto status = fs.statusOrNone(parent.get(), leaf);
      if (status && status->kind != FileSystem::Kind::directory)
        clearPlace(parent.get(), leaf, name);
      try {
        // Made with 0700 because the stored mode may forbid writing, and the folder's children are
        // still to come.
        fs.makeDirectory(parent.get(), leaf, 0700);
      } catch (const DriveError& error) {
        if (error.code() != EEXIST) failErrno(kZipUnpacking, name, error.code());
      }
      folders.push_back({parts, name, keptMode(entry), changed});
      continue;
    }
    // Removes an old file or link instead of writing into it, so a link's target is not touched
    // and O_EXCL below can succeed.
    clearPlace(parent.get(), leaf, name);
    if (type == AE_IFLNK) {
      // The target is stored as given. Later entries are not written through it, as openFolder
      // refuses to pass a link.
      step(kZipUnpacking, name,
           [&] { fs.makeSymbolicLink(entryLinkTarget(entry), parent.get(), leaf); });
      keepTime(parent.get(), leaf, changed, name);
      continue;
    }
    UniqueFd file = step(kZipUnpacking, name, [&] {
      return fs.open(parent.get(), leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    });
    while (true) {
      cancel.check();
      const void* block = nullptr;
      std::size_t size = 0;
      la_int64_t offset = 0;
      const int got = archive_read_data_block(in.get(), &block, &size, &offset);
      if (got == ARCHIVE_EOF) break;
      if (got != ARCHIVE_OK)
        fail(kZipUnpacking, name + ": " + archiveMessage(in.get(), "damaged entry"));
      const char* bytes = static_cast<const char*>(block);
      while (size > 0) {
        // Writes at the block's own offset, so gaps between blocks stay as holes. A short write
        // goes on from there: 600 of 1000 bytes at offset 0 leave 400 for offset 600.
        const ssize_t wrote = ::pwrite(file.get(), bytes, size, offset);
        if (wrote < 0) {
          // Interrupted before anything was written, so the same bytes are tried again.
          if (errno == EINTR) continue;
          failErrno(kZipUnpacking, name, errno);
        }
        bytes += wrote;
        size -= static_cast<std::size_t>(wrote);
        offset += wrote;
      }
    }
    // A sparse tail leaves the file short of its stated size.
    if (archive_entry_size_is_set(entry)) {
      const auto size =
          static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0));
      step(kZipUnpacking, name, [&] { fs.truncate(file.get(), size); });
    }
    // Works on the descriptor, which stays usable even if the new mode is read-only. The time is
    // set after the last write and truncate, since those would renew it.
    step(kZipUnpacking, name, [&] { fs.changeMode(file.get(), keptMode(entry)); });
    keepTime(file.get(), "", changed, name);
    // Closed by hand because a delayed write error can first show here; release keeps the
    // destructor from closing the number again.
    if (::close(file.release()) != 0) failErrno(kZipUnpacking, name, errno);
  }
  // Folders last, deepest first, so their own times and a read-only mode hold at the end.
  for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
    // Reversing the archive's order handles "a/b/" before "a/" when parents are listed first. Were
    // "a/" given a mode without search permission first, "a/b/" could no longer be opened. Nothing
    // is created now, so a folder that has gone missing is a failure.
    UniqueFd handle =
        openFolder(root.get(), folder->parts, folder->parts.size(), folder->name, false);
    step(kZipUnpacking, folder->name, [&] { fs.changeMode(handle.get(), folder->mode); });
    keepTime(handle.get(), "", folder->changed, folder->name);
  }
}

}  // namespace drive
