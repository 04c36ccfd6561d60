#define FUSE_USE_VERSION 314
#include "FileSystemExtension/FuseVolume.h"

#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "DriveCore/common/Errors.h"
#include "FileSystemExtension/DriveVolume.h"

namespace mountelle {

using drive::DriveError;

namespace {

// Attributes and names stay valid in the kernel this long; another machine's changes are
// pushed as invalidations, so this only bounds what a missed notice could leave stale.
constexpr double kCacheSeconds = 1.0;
constexpr unsigned kMaxWrite = 1u << 20;

FuseVolume& glue(fuse_req_t req) { return *static_cast<FuseVolume*>(fuse_req_userdata(req)); }
DriveVolume& volumeOf(fuse_req_t req) { return glue(req).volume(); }
ItemID item(fuse_ino_t node) { return FuseVolume::itemOf(node); }

// Runs one request body; a failure becomes the reply's errno. Bodies reply on success only.
template <typename Body>
void answer(fuse_req_t req, Body&& body) {
  try {
    body();
  } catch (const DriveError& error) {
    fuse_reply_err(req, error.code() > 0 ? error.code() : EIO);
  } catch (...) {
    fuse_reply_err(req, EIO);  // the volume already logged and mapped its own failures
  }
}

mode_t typeBits(ItemType type) {
  switch (type) {
    case ItemType::directory:
      return S_IFDIR;
    case ItemType::symlink:
      return S_IFLNK;
    case ItemType::file:
      break;
  }
  return S_IFREG;
}

struct stat statOf(const ItemAttributes& a) {
  struct stat st {};
  st.st_ino = FuseVolume::nodeOf(a.id);
  st.st_mode = typeBits(a.type) | (a.mode & 07777);
  st.st_nlink = a.linkCount;
  st.st_uid = a.uid;
  st.st_gid = a.gid;
  st.st_size = static_cast<off_t>(a.size);
  st.st_blocks = static_cast<blkcnt_t>(a.allocSize / 512);
  st.st_blksize = static_cast<blksize_t>(DriveVolume::kIOSize);
  st.st_atim = a.accessTime;
  st.st_mtim = a.modifyTime;
  st.st_ctim = a.changeTime;
  return st;
}

fuse_entry_param entryOf(const DriveVolume::Entry& entry) {
  fuse_entry_param e{};
  e.ino = FuseVolume::nodeOf(entry.id);
  e.attr = statOf(entry.attributes);
  e.attr_timeout = kCacheSeconds;
  e.entry_timeout = kCacheSeconds;
  return e;
}

bool opensForWriting(int flags) { return (flags & O_ACCMODE) != O_RDONLY; }

timespec now() {
  timespec time{};
  clock_gettime(CLOCK_REALTIME, &time);
  return time;
}

void replyXattrBytes(fuse_req_t req, const char* data, std::size_t length, std::size_t size) {
  if (size == 0)
    fuse_reply_xattr(req, length);
  else if (size < length)
    fuse_reply_err(req, ERANGE);
  else
    fuse_reply_buf(req, data, length);
}

// ---- Callbacks ----------------------------------------------------------------------------

void opInit(void* userdata, fuse_conn_info* conn) {
  // Large writes: the kernel sends up to 1 MiB per request where it allows that many pages.
  conn->max_write = kMaxWrite;
  conn->max_read = 0;
  if (conn->capable & FUSE_CAP_READDIRPLUS) conn->want |= FUSE_CAP_READDIRPLUS;
  // Always list with attributes: `ls -l` then needs no lookup per entry.
  conn->want &= ~FUSE_CAP_READDIRPLUS_AUTO;
  // O_TRUNC comes with the open instead of as a size change before it: one request, and no
  // moment when another reader sees the file cut but not yet opened. The open must then cut.
  if (conn->capable & FUSE_CAP_ATOMIC_O_TRUNC) conn->want |= FUSE_CAP_ATOMIC_O_TRUNC;
  conn->time_gran = 1;
}

void opDestroy(void* userdata) { static_cast<FuseVolume*>(userdata)->finish(); }

// Answers an entry the volume counted as handed out; when the kernel never received it (the
// request was interrupted), the reference is given back. The request is gone once answered.
void replyEntry(fuse_req_t req, const DriveVolume::Entry& entry) {
  DriveVolume& volume = volumeOf(req);
  fuse_entry_param e = entryOf(entry);
  if (fuse_reply_entry(req, &e) != 0) volume.forget(entry.id, 1);
}

void opLookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  answer(req, [&] {
    auto entry = volumeOf(req).lookupIfPresent(item(parent), name);
    if (entry)
      replyEntry(req, *entry);
    else
      fuse_reply_err(req, ENOENT);
  });
}

void opForget(fuse_req_t req, fuse_ino_t node, uint64_t count) {
  volumeOf(req).forget(item(node), count);
  fuse_reply_none(req);
}

void opForgetMulti(fuse_req_t req, size_t count, fuse_forget_data* forgets) {
  for (size_t i = 0; i < count; ++i) volumeOf(req).forget(item(forgets[i].ino), forgets[i].nlookup);
  fuse_reply_none(req);
}

void opGetattr(fuse_req_t req, fuse_ino_t node, fuse_file_info*) {
  answer(req, [&] {
    struct stat st = statOf(volumeOf(req).getattr(item(node)));
    fuse_reply_attr(req, &st, kCacheSeconds);
  });
}

void opSetattr(fuse_req_t req, fuse_ino_t node, struct stat* attr, int toSet, fuse_file_info*) {
  answer(req, [&] {
    DriveVolume::SetRequest request;
    if (toSet & FUSE_SET_ATTR_SIZE) request.size = static_cast<std::uint64_t>(attr->st_size);
    if (toSet & FUSE_SET_ATTR_MODE) request.mode = attr->st_mode & 07777;
    if (toSet & FUSE_SET_ATTR_ATIME_NOW)
      request.accessTime = now();
    else if (toSet & FUSE_SET_ATTR_ATIME)
      request.accessTime = attr->st_atim;
    if (toSet & FUSE_SET_ATTR_MTIME_NOW)
      request.modifyTime = now();
    else if (toSet & FUSE_SET_ATTR_MTIME)
      request.modifyTime = attr->st_mtim;
    if (toSet & FUSE_SET_ATTR_CTIME) request.changeTime = attr->st_ctim;
    request.owner = (toSet & FUSE_SET_ATTR_UID) != 0;
    request.group = (toSet & FUSE_SET_ATTR_GID) != 0;
    struct stat st = statOf(volumeOf(req).setattr(item(node), request));
    fuse_reply_attr(req, &st, kCacheSeconds);
  });
}

void opMknod(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode, dev_t) {
  answer(req, [&] { replyEntry(req, volumeOf(req).create(item(parent), name, mode)); });
}

void opMkdir(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode) {
  answer(req, [&] {
    replyEntry(req, volumeOf(req).create(item(parent), name, S_IFDIR | (mode & 07777)));
  });
}

void opSymlink(fuse_req_t req, const char* target, fuse_ino_t parent, const char* name) {
  answer(req, [&] { replyEntry(req, volumeOf(req).symlink(item(parent), name, target)); });
}

void opLink(fuse_req_t req, fuse_ino_t, fuse_ino_t, const char*) {
  answer(req, [&] { volumeOf(req).link(); });
}

void opUnlink(fuse_req_t req, fuse_ino_t parent, const char* name) {
  answer(req, [&] {
    volumeOf(req).remove(item(parent), name, false);
    fuse_reply_err(req, 0);
  });
}

void opRmdir(fuse_req_t req, fuse_ino_t parent, const char* name) {
  answer(req, [&] {
    volumeOf(req).remove(item(parent), name, true);
    fuse_reply_err(req, 0);
  });
}

void opRename(fuse_req_t req, fuse_ino_t parent, const char* name, fuse_ino_t newParent,
              const char* newName, unsigned int flags) {
  answer(req, [&] {
    if (flags & ~static_cast<unsigned>(RENAME_NOREPLACE | RENAME_EXCHANGE))
      throw DriveError::invalid();
    volumeOf(req).rename(item(parent), name, item(newParent), newName,
                         (flags & RENAME_NOREPLACE) != 0, (flags & RENAME_EXCHANGE) != 0);
    fuse_reply_err(req, 0);
  });
}

void opReadlink(fuse_req_t req, fuse_ino_t node) {
  answer(req, [&] {
    const std::string target = volumeOf(req).readlink(item(node));
    fuse_reply_readlink(req, target.c_str());
  });
}

void opOpen(fuse_req_t req, fuse_ino_t node, fuse_file_info* fi) {
  answer(req, [&] {
    DriveVolume& volume = volumeOf(req);
    const bool writing = opensForWriting(fi->flags);
    fi->keep_cache = volume.open(item(node), writing, (fi->flags & O_TRUNC) != 0) ? 1 : 0;
    if (fuse_reply_open(req, fi) != 0) volume.release(item(node), writing);
  });
}

void opCreate(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode,
              fuse_file_info* fi) {
  answer(req, [&] {
    DriveVolume& volume = volumeOf(req);
    DriveVolume::Entry entry = volume.create(item(parent), name, S_IFREG | (mode & 07777));
    const bool writing = opensForWriting(fi->flags);
    fi->keep_cache = volume.open(entry.id, writing) ? 1 : 0;
    fuse_entry_param e = entryOf(entry);
    if (fuse_reply_create(req, &e, fi) != 0) {
      volume.release(entry.id, writing);
      volume.forget(entry.id, 1);
    } else if (writing) {
      // While the answer travels and the system asks its next questions, not in the way of
      // the first write.
      volume.readyForWrites(entry.id);
    }
  });
}

void opRelease(fuse_req_t req, fuse_ino_t node, fuse_file_info* fi) {
  volumeOf(req).release(item(node), opensForWriting(fi->flags));
  fuse_reply_err(req, 0);
}

void opFsync(fuse_req_t req, fuse_ino_t node, int, fuse_file_info*) {
  answer(req, [&] {
    volumeOf(req).fsync(item(node));
    fuse_reply_err(req, 0);
  });
}

void opFsyncdir(fuse_req_t req, fuse_ino_t node, int, fuse_file_info*) {
  answer(req, [&] {
    volumeOf(req).fsyncFolder(item(node));
    fuse_reply_err(req, 0);
  });
}

void opRead(fuse_req_t req, fuse_ino_t node, size_t size, off_t offset, fuse_file_info*) {
  answer(req, [&] {
    DriveVolume& volume = volumeOf(req);
    DriveVolume::Read read = volume.readAndFill(item(node), offset, size);
    const bool answered =
        fuse_reply_buf(req, reinterpret_cast<const char*>(read.bytes.data()), read.bytes.size()) ==
        0;
    // Once answered, so that the pages of this read are no longer locked.
    if (answered && read.fill) volume.offerFill(std::move(*read.fill));
  });
}

void opWrite(fuse_req_t req, fuse_ino_t node, const char* data, size_t size, off_t offset,
             fuse_file_info*) {
  answer(req, [&] {
    const std::uint64_t written =
        volumeOf(req).write(item(node), offset, reinterpret_cast<const std::uint8_t*>(data), size);
    fuse_reply_write(req, written);
  });
}

void listDirectory(fuse_req_t req, fuse_ino_t node, size_t size, off_t offset, bool plus) {
  DriveVolume& volume = volumeOf(req);
  // Grown entry by entry: the kernel offers up to 1 MiB (glibc asks for the folder's block
  // size), and filling a buffer that large for a few entries made every listing slow.
  std::string buffer;
  std::vector<ItemID> counted;  // entries with attributes the volume counted as handed out
  DriveVolume::Packer pack = [&](const DriveVolume::DirEntry& entry) {
    const auto next = static_cast<off_t>(entry.nextCookie);
    fuse_entry_param e{};
    struct stat st {};
    if (plus) {
      e.ino = FuseVolume::nodeOf(entry.id);
      e.attr = statOf(*entry.attributes);
      e.attr.st_ino = e.ino;
      e.attr_timeout = kCacheSeconds;
      e.entry_timeout = kCacheSeconds;
    } else {
      st.st_ino = FuseVolume::nodeOf(entry.id);
      st.st_mode = typeBits(entry.type);
    }
    // Called with no buffer for the size, then again to fill the space made for it.
    auto fill = [&](char* at, std::size_t room) {
      return plus ? fuse_add_direntry_plus(req, at, room, entry.name.c_str(), &e, next)
                  : fuse_add_direntry(req, at, room, entry.name.c_str(), &st, next);
    };
    const std::size_t needed = fill(nullptr, 0);
    if (needed > size - buffer.size()) return false;
    const std::size_t used = buffer.size();
    buffer.resize(used + needed);
    fill(buffer.data() + used, needed);
    if (plus && entry.name != "." && entry.name != "..") counted.push_back(entry.id);
    return true;
  };
  int error = 0;
  try {
    volume.enumerate(item(node), static_cast<std::uint64_t>(offset), plus, pack);
  } catch (const DriveError& failure) {
    error = failure.code() > 0 ? failure.code() : EIO;
  } catch (...) {
    error = EIO;
  }
  // Entries already packed are sent even when a later page failed: the kernel then holds what
  // the volume counted, and its next call meets the failure again from their cookie.
  if (error != 0 && buffer.empty()) {
    fuse_reply_err(req, error);
    return;
  }
  if (fuse_reply_buf(req, buffer.data(), buffer.size()) != 0)
    for (ItemID id : counted) volume.forget(id, 1);
}

void opReaddir(fuse_req_t req, fuse_ino_t node, size_t size, off_t offset, fuse_file_info*) {
  listDirectory(req, node, size, offset, false);
}

void opReaddirplus(fuse_req_t req, fuse_ino_t node, size_t size, off_t offset, fuse_file_info*) {
  listDirectory(req, node, size, offset, true);
}

void opStatfs(fuse_req_t req, fuse_ino_t) {
  answer(req, [&] {
    const DriveVolume::Statistics s = volumeOf(req).statistics();
    struct statvfs st {};
    st.f_bsize = s.blockSize;
    st.f_frsize = s.blockSize;
    st.f_blocks = s.totalBlocks;
    st.f_bfree = s.freeBlocks;
    st.f_bavail = s.availableBlocks;
    st.f_files = s.totalFiles;
    st.f_ffree = s.freeFiles;
    st.f_favail = s.freeFiles;
    st.f_namemax = 255;
    fuse_reply_statfs(req, &st);
  });
}

void opGetxattr(fuse_req_t req, fuse_ino_t node, const char* name, size_t size) {
  answer(req, [&] {
    const auto value = volumeOf(req).getxattrIfHeld(item(node), name);
    if (!value) {
      fuse_reply_err(req, ENODATA);
      return;
    }
    replyXattrBytes(req, reinterpret_cast<const char*>(value->data()), value->size(), size);
  });
}

void opListxattr(fuse_req_t req, fuse_ino_t node, size_t size) {
  answer(req, [&] {
    std::string joined;
    for (const std::string& name : volumeOf(req).listxattr(item(node))) {
      joined += name;
      joined.push_back('\0');
    }
    replyXattrBytes(req, joined.data(), joined.size(), size);
  });
}

void opSetxattr(fuse_req_t req, fuse_ino_t node, const char* name, const char* value, size_t size,
                int flags) {
  answer(req, [&] {
    DriveVolume::XattrPolicy policy = DriveVolume::XattrPolicy::alwaysSet;
    if (flags & XATTR_CREATE) policy = DriveVolume::XattrPolicy::mustCreate;
    if (flags & XATTR_REPLACE) policy = DriveVolume::XattrPolicy::mustReplace;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(value);
    volumeOf(req).setxattr(item(node), name, drive::Bytes(bytes, bytes + size), policy);
    fuse_reply_err(req, 0);
  });
}

void opRemovexattr(fuse_req_t req, fuse_ino_t node, const char* name) {
  answer(req, [&] {
    volumeOf(req).setxattr(item(node), name, std::nullopt, DriveVolume::XattrPolicy::remove);
    fuse_reply_err(req, 0);
  });
}

fuse_lowlevel_ops makeOperations() {
  fuse_lowlevel_ops ops{};
  ops.init = opInit;
  ops.destroy = opDestroy;
  ops.lookup = opLookup;
  ops.forget = opForget;
  ops.forget_multi = opForgetMulti;
  ops.getattr = opGetattr;
  ops.setattr = opSetattr;
  ops.readlink = opReadlink;
  ops.mknod = opMknod;
  ops.mkdir = opMkdir;
  ops.unlink = opUnlink;
  ops.rmdir = opRmdir;
  ops.symlink = opSymlink;
  ops.rename = opRename;
  ops.link = opLink;
  ops.open = opOpen;
  ops.read = opRead;
  ops.write = opWrite;
  // No flush: a close has nothing to hand over before release, and without the callback the
  // kernel stops sending one request per close (it takes the first ENOSYS as "never").
  ops.release = opRelease;
  ops.fsync = opFsync;
  ops.fsyncdir = opFsyncdir;
  ops.readdir = opReaddir;
  ops.readdirplus = opReaddirplus;
  ops.statfs = opStatfs;
  ops.setxattr = opSetxattr;
  ops.getxattr = opGetxattr;
  ops.listxattr = opListxattr;
  ops.removexattr = opRemovexattr;
  ops.create = opCreate;
  return ops;
}

}  // namespace

FuseVolume::FuseVolume(DriveVolume& volume, std::function<void()> finish)
    : volume_(volume), finish_(std::move(finish)) {}

FuseVolume::~FuseVolume() { stopNotices(); }

const fuse_lowlevel_ops& FuseVolume::operations() {
  static const fuse_lowlevel_ops ops = makeOperations();
  return ops;
}

void FuseVolume::finish() {
  std::call_once(finished_, [this] {
    if (finish_) finish_();
  });
}

void FuseVolume::startNotices(fuse_session* session) {
  session_ = session;
  noticesThread_ = std::thread([this] { runNotices(); });
  volume_.startPageFills(
      [session](ItemID id, std::uint64_t offset, const std::uint8_t* data, std::size_t size) {
        fuse_bufvec bytes = FUSE_BUFVEC_INIT(size);
        bytes.buf[0].mem = const_cast<std::uint8_t*>(data);
        // A file the kernel let go of meanwhile answers ENOENT: nothing to fill.
        (void)fuse_lowlevel_notify_store(session, nodeOf(id), static_cast<off_t>(offset), &bytes,
                                         FUSE_BUF_NO_SPLICE);
      });
}

void FuseVolume::remoteChanged(const std::vector<ItemID>& changed,
                               const std::vector<ItemID>& removed) {
  {
    std::lock_guard<std::mutex> guard(noticesLock_);
    if (stopping_) return;
    notices_.emplace_back(changed, removed);
  }
  noticesWake_.notify_one();
}

void FuseVolume::stopNotices() {
  volume_.stopPageFills();
  {
    std::lock_guard<std::mutex> guard(noticesLock_);
    stopping_ = true;
    notices_.clear();
  }
  noticesWake_.notify_all();
  if (noticesThread_.joinable()) noticesThread_.join();
}

void FuseVolume::runNotices() {
  while (true) {
    std::pair<std::vector<ItemID>, std::vector<ItemID>> notice;
    {
      std::unique_lock<std::mutex> guard(noticesLock_);
      noticesWake_.wait(guard, [this] { return stopping_ || !notices_.empty(); });
      if (stopping_) return;
      notice = std::move(notices_.front());
      notices_.pop_front();
    }
    // Sent from this thread, never from a request's: the kernel may call back into the
    // volume while it drops what it cached.
    std::size_t failures = 0;
    for (const auto& change : volume_.remoteChanged(notice.first, notice.second)) {
      // ENOENT: the kernel had already let go of it, which is what was asked. A name moved
      // or removed elsewhere keeps leading here until its entry times out (kCacheSeconds),
      // when the kernel's next lookup finds it gone.
      int result = fuse_lowlevel_notify_inval_inode(session_, nodeOf(change.id), 0, 0);
      if (result != 0 && result != -ENOENT) ++failures;
      if (change.name.empty()) continue;
      result = fuse_lowlevel_notify_inval_entry(session_, nodeOf(change.parent),
                                                change.name.c_str(), change.name.size());
      if (result != 0 && result != -ENOENT) ++failures;
    }
    volume_.noteRemoteChange(notice.first.size(), notice.second.size(), failures);
  }
}

}  // namespace mountelle
