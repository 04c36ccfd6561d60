// The drop: recording it, copying the items into the drive under names that do not clash,
// and what happens to the originals once the copies are stored.
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "Brevanto/manager/FullCenter.h"
#include "Brevanto/tray/TrayLog.h"
#include "Brevanto/tray/TrayModel.h"
#include "Brevanto/tray/TrayPreferences.h"
#include "Brevanto/tray/TraySpace.h"
#include "DriveCore/common/Uuid.h"

namespace fs = std::filesystem;

namespace brevanto::tray {
namespace {

constexpr std::size_t kChunk = 1 << 20;

bool existsNoFollow(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

std::string quoted(const fs::path& item) { return "\u201C" + item.filename().string() + "\u201D"; }

[[noreturn]] void fail(int code, const fs::path& item) {
  throw TrayModel::CopyFailed(code, quoted(item) + " could not be copied: " + std::strerror(code) +
                                        ".");
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closing reports what the file system could only tell at the end (a full drive on FUSE).
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};


// Copies one item to `to`, which must not exist: every entry is created exclusively, so an
// item that appeared meanwhile is never merged into or overwritten. Throws CopyFailed; what
// was made below `to` stays for the caller to take back.
void copyItem(const fs::path& from, const fs::path& to, const fs::path& shown, int level,
              bool& made) {
  struct stat info {};
  if (::lstat(from.c_str(), &info) != 0) fail(errno, shown);
  if (level > 256) fail(ELOOP, shown);
  if (S_ISLNK(info.st_mode)) {
    std::vector<char> target(static_cast<std::size_t>(std::max<off_t>(info.st_size, 255)) + 1);
    const ssize_t length = ::readlink(from.c_str(), target.data(), target.size() - 1);
    if (length < 0) fail(errno, shown);
    if (::symlink(std::string(target.data(), static_cast<std::size_t>(length)).c_str(),
                  to.c_str()) != 0)
      fail(errno, shown);
    made = true;
    return;
  }
  if (S_ISDIR(info.st_mode)) {
    // Made with the original's mode (kept writable for its contents until they are in).
    const mode_t mode = info.st_mode & 07777;
    if (::mkdir(to.c_str(), mode | 0700) != 0) fail(errno, shown);
    made = true;
    std::error_code error;
    std::vector<std::string> names;
    for (fs::directory_iterator it(from, error), end; !error && it != end; it.increment(error))
      names.push_back(it->path().filename().string());
    if (error) fail(error.value(), shown);
    std::sort(names.begin(), names.end());
    bool inner = false;
    for (const auto& name : names) copyItem(from / name, to / name, shown, level + 1, inner);
    if ((mode | 0700) != mode) ::chmod(to.c_str(), mode);
    return;
  }
  if (S_ISFIFO(info.st_mode)) {
    if (::mkfifo(to.c_str(), info.st_mode & 07777) != 0) fail(errno, shown);
    made = true;
    return;
  }
  if (!S_ISREG(info.st_mode)) return;  // sockets and devices have no content to keep

  Fd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (in.get() < 0) fail(errno, shown);
  // Created with its mode and no later attribute changes: on the drive each one is a write
  // of the catalog, which would cost more than the copy of a small file.
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, info.st_mode & 07777));
  if (out.get() < 0) fail(errno, shown);
  made = true;
  std::vector<char> buffer(kChunk);
  for (;;) {
    const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      fail(errno, shown);
    }
    if (got == 0) break;
    for (ssize_t done = 0; done < got;) {
      const ssize_t wrote = ::write(out.get(), buffer.data() + done, static_cast<std::size_t>(got - done));
      if (wrote < 0) {
        if (errno == EINTR) continue;
        fail(errno, shown);
      }
      done += wrote;
    }
  }
  if (out.close() != 0) fail(errno, shown);
}

// The folder made for the new-folder target: the next free "New Folder n", made exclusively.
fs::path makeNewFolder(const fs::path& drive) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path folder = TrayModel::uniqueURL(drive, "New Folder");
    if (::mkdir(folder.c_str(), 0755) == 0) return folder;
    if (errno != EEXIST) fail(errno, folder);
  }
  fail(EEXIST, drive / "New Folder");
}

// A folder name or path of the drive may not climb out of it.
bool staysInside(const fs::path& relative) {
  if (relative.empty() || relative.is_absolute()) return false;
  for (const auto& part : relative)
    if (part == ".." ) return false;
  return true;
}

std::string resolved(const fs::path& path) {
  std::error_code error;
  fs::path real = fs::weakly_canonical(path, error);
  return standardizedPath((error ? path : real).string());
}

bool outOfSpace(const std::exception& error) {
  if (const auto* failed = dynamic_cast<const TrayModel::CopyFailed*>(&error))
    return failed->code() == ENOSPC || failed->code() == EDQUOT;
  return FullCenter::isOutOfSpace(error);
}

}  // namespace

fs::path TrayModel::uniqueURL(const fs::path& folder, const std::string& name) {
  if (!existsNoFollow(folder / name)) return folder / name;
  std::string base = name, extension;
  if (const auto dot = name.rfind('.'); dot != std::string::npos && dot != 0) {
    base = name.substr(0, dot);
    extension = name.substr(dot + 1);
  }
  for (int n = 2; n <= 9999; ++n) {
    const std::string candidate =
        base + " " + std::to_string(n) + (extension.empty() ? "" : "." + extension);
    if (!existsNoFollow(folder / candidate)) return folder / candidate;
  }
  return folder / name;
}

TrayModel::Copied TrayModel::copy(const std::vector<fs::path>& urls, const Target& target,
                                  const fs::path& mount) {
  std::error_code error;
  if (!fs::is_directory(mount, error)) throw CopyFailed(ENOENT, kNotInFileManager);

  fs::path destination = mount;
  std::optional<fs::path> madeFolder;
  if (target.kind == Target::Kind::folder) {
    const fs::path relative = target.path ? fs::path(*target.path) : fs::path(target.name);
    if (!staysInside(relative)) throw CopyFailed(EINVAL, quoted(relative) + " is not a folder of the drive.");
    destination = mount / relative;
  }

  // A folder copied to a place inside itself would copy its own copy without end: refused
  // before anything is written (the drive's own folders, or the home that holds the drive).
  const std::string into = resolved(destination);
  for (const auto& url : urls) {
    struct stat info {};
    if (::lstat(url.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
    const std::string source = resolved(url);
    if (into == source || into.starts_with(source == "/" ? source : source + "/"))
      throw CopyFailed(ELOOP, kIntoItself);
  }

  if (target.kind == Target::Kind::newFolder) {
    destination = makeNewFolder(mount);
    madeFolder = destination;
  }

  const std::string folder = standardizedPath(destination.string());
  Copied copied{destination, {}};
  for (const auto& url : urls) {
    const std::string source = standardizedPath(url.string());
    if (source.starts_with(folder + "/") && standardizedPath(fs::path(source).parent_path().string()) == folder)
      continue;
    const std::string name = fs::path(source).filename().string();
    std::optional<fs::path> written;
    try {
      for (int attempt = 0;; ++attempt) {
        const fs::path to = uniqueURL(destination, name);
        bool made = false;
        try {
          copyItem(url, to, url, 0, made);
          copied.pairs.emplace_back(url, to);
          break;
        } catch (const CopyFailed& failed) {
          if (made) written = to;
          // Another writer took the free name between the look and the create: the next one.
          if (!made && failed.code() == EEXIST && attempt < 100) continue;
          throw;
        }
      }
    } catch (...) {
      // Nothing of the drop stays behind: what this copy made, and only that, goes back.
      if (written) removeForGood(*written, mount);
      for (const auto& pair : copied.pairs) removeForGood(pair.second, mount);
      if (madeFolder) removeForGood(*madeFolder, mount);
      throw;
    }
  }
  return copied;
}

void TrayModel::problemText(DropRecord& record, const std::exception& error, bool full) {
  record.state = DropRecord::State::failed;
  if (const auto* big = dynamic_cast<const TooBig*>(&error))
    record.problem = "It is " + byteWords(big->bytes) + ", and your drive has " +
                     byteWords(big->room) + " left, so nothing was copied.";
  else if (full)
    record.problem = kDriveFull;
  else
    record.problem = error.what();
}

void TrayModel::drop(const std::vector<fs::path>& urls, const Target& target) {
  trayLog(LOG_INFO, "drop of " + std::to_string(urls.size()) + " on " + target.name);
  if (urls.empty()) return;
  const fs::path mount = links_.mountPoint ? links_.mountPoint() : fs::path();
  const std::string prefix = standardizedPath(mount.string()) + "/";

  DropRecord record;
  record.id = drive::newUUIDString();
  for (const auto& url : urls) record.originals.push_back(url.string());
  record.place = target.kind == Target::Kind::newFolder ? "a new folder" : target.name;
  record.label = urls.size() == 1 ? urls.front().filename().string()
                                  : std::to_string(urls.size()) + " items";
  record.date = loop_.now();
  record.state = DropRecord::State::copying;
  record.fromDrive = true;
  for (const auto& url : urls)
    if (!standardizedPath(url.string()).starts_with(prefix)) {
      record.fromDrive = false;
      break;
    }
  store_.add(record);
  pulse(record, target);
  runCopy(urls, target, mount, record.id);
}

void TrayModel::runCopy(std::vector<fs::path> urls, Target target, fs::path drive,
                        std::string id) {
  std::weak_ptr<TrayModel*> weak = self_;
  TrayRunLoop* loop = &loop_;
  auto roomLeft = links_.roomLeft;
  loop_.task([weak, loop, roomLeft, urls = std::move(urls), target = std::move(target),
              drive = std::move(drive), id = std::move(id)] {
    Measure total;
    std::exception_ptr failure;
    Copied copied;
    try {
      for (const auto& url : urls) {
        const Measure one = measure(url, {});
        total.bytes += one.bytes;
        total.files += one.files;
        if (one.changed && (!total.changed || *one.changed > *total.changed))
          total.changed = one.changed;
      }
      const std::optional<std::uint64_t> room = roomLeft ? roomLeft() : std::nullopt;
      const std::string prefix = standardizedPath(drive.string()) + "/";
      const bool fromOutside = std::any_of(urls.begin(), urls.end(), [&](const fs::path& url) {
        return !standardizedPath(url.string()).starts_with(prefix);
      });
      if (fromOutside && room && *room < total.bytes) throw TooBig(total.bytes, *room);
      copied = copy(urls, target, drive);
    } catch (...) {
      failure = std::current_exception();
    }
    loop->post([weak, total, failure, copied, target, id] {
      auto self = weak.lock();
      if (!self || !*self) return;
      TrayModel& model = **self;
      if (!failure) {
        if (DropRecord* record = model.store_.find(id)) {
          record->bytes = total.bytes;
          record->files = total.files;
          record->changed = total.changed;
          record->originals.clear();
          record->destinations.clear();
          for (const auto& [from, to] : copied.pairs) {
            record->originals.push_back(from.string());
            record->destinations.push_back(to.string());
          }
          if (target.kind == Target::Kind::newFolder)
            record->place = copied.folder.filename().string();
          record->state = copied.pairs.empty() ? DropRecord::State::kept
                                               : DropRecord::State::uploading;
          model.store_.save();
          model.store_.armTimer();
          if (model.store_.onChange) model.store_.onChange();
        }
        if (copied.pairs.empty()) {
          auto react = [&model, name = target.name] {
            model.note = "Already in " + name;
            model.after(2, [&model] { model.settle(); });
            model.changed();
          };
          // A copy of nothing is back before the drop is shown, whose showing would clear
          // the note and cancel its timer: the note waits for the showing.
          if (model.pulsing && model.shown != id)
            model.afterShow_[id] = react;
          else
            react();
        }
      } else {
        try {
          std::rethrow_exception(failure);
        } catch (const std::exception& error) {
          const bool full = outOfSpace(error);
          DropRecord* record = model.store_.find(id);
          if (record) {
            problemText(*record, error, full);
            model.store_.save();
            model.store_.armTimer();
            if (model.store_.onChange) model.store_.onChange();
          }
          if (full && record && model.links_.tellNotCopied)
            model.links_.tellNotCopied(record->label, record->bytes);
          if (model.shown == id) {
            model.setStage(Stage::live);
            model.after(5, [&model] { model.settle(); });
          }
          model.changed();
        }
      }
      if (model.links_.refreshStatus) model.links_.refreshStatus();
    });
  });
}

void TrayModel::afterUpload(const std::string& id) {
  const auto record = store_.record(id);
  if (!record || record->state != DropRecord::State::uploaded) {
    settle();
    return;
  }
  const auto removal = [this, id] { removeOriginalsOf(id); };
  if (record->demo) {
    setStage(Stage::ask);
    after(3.2, removal);
    return;
  }
  if (record->fromDrive) {
    store_.keep(id);
    settle();
    return;
  }
  switch (trayAfterUpload(preferences_)) {
    case AfterUpload::ask:
      setStage(Stage::ask);
      after(18, [this] { settle(); });
      break;
    case AfterUpload::remove:
      removal();
      break;
    case AfterUpload::keep:
      store_.keep(id);
      after(1.2, [this] { settle(); });
      break;
  }
}

void TrayModel::removeOriginalsOf(const std::string& id) {
  removing_ = id;
  std::weak_ptr<TrayModel*> weak = self_;
  store_.removeOriginals(id, [weak, id](std::uint64_t freed, std::optional<std::string> problem) {
    auto self = weak.lock();
    if (!self || !*self) return;
    if ((*self)->removing_ == id) (*self)->removing_.reset();
    (*self)->showRemoval(freed, problem, id);
  });
}

std::optional<AskButton> TrayModel::askButtonAt(const TrayPoint& point) const {
  if (stage != Stage::ask) return std::nullopt;
  // The buttons are drawn where the top layout puts them, moved with the ask stage's
  // contents when the tray grows from the bottom.
  const TrayPoint canvas = layout.toCanvas(point);
  const TrayPoint content{canvas.x, canvas.y - layout.contentShift(Stage::ask, dark)};
  for (AskButton button : {AskButton::keep, AskButton::remove})
    if (askButtonFrame(layout, button).contains(content)) return button;
  return std::nullopt;
}

void TrayModel::keepShown() {
  if (!shown || removing_ == shown) return;
  // A drop answered in the tray panel meanwhile keeps that answer: removed originals are
  // never marked kept.
  if (const auto record = store_.record(*shown);
      record && record->state == DropRecord::State::uploaded)
    store_.keep(*shown);
  // The store's change may have settled the tray already.
  if (stage == Stage::ask) settle();
}

void TrayModel::removeShown() {
  if (!shown || removing_ == shown) return;
  removeOriginalsOf(*shown);
}

void TrayModel::storeChanged() {
  // The question goes once its drop no longer waits for it, wherever it was answered.
  if (stage != Stage::ask || !shown || removing_ == shown) return;
  const auto record = store_.record(*shown);
  if (!record || record->state != DropRecord::State::uploaded) settle();
}

void TrayModel::showRemoval(std::uint64_t freed, const std::optional<std::string>& problem,
                            const std::string& id) {
  if (freed > 0)
    note = byteWords(freed) + " freed on this computer";
  else
    note = problem ? "Not removed" : "Nothing to remove";
  shown = id;
  setStage(Stage::live);
  after(problem ? 7.0 : 2.6, [this] { settle(); });
  changed();
}

}  // namespace brevanto::tray
