/*
 * Holds the share records, the list of stopped shares and the list of filed uploads in memory,
 * reads them from disk once at construction and writes each back whole after a change. A change is
 * made under `lock_`, the lock is let go, and the matching save method then copies the state again
 * for the disk. Settings and callbacks sit under `settingsLock_` and are copied out before use, so
 * no callback runs while that lock is held. Keys are derived at a share's first use and stay
 * cached until the share is removed.
 */
#include "DriveCore/sharing/ShareEngine.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <syslog.h>

#include <algorithm>
#include <limits>

#include "DriveCore/catalog/Catalog.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/platform/Clock.h"
#include "DriveCore/platform/FileSystem.h"
#include "DriveCore/platform/HttpClient.h"
#include "DriveCore/sharing/ShareJson.h"
#include "DriveCore/stores/BlobStore.h"

namespace drive {
namespace {

// "/a/b/shares.json" gives "/a/b", and a bare "shares.json" gives ".", the working folder.
std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // For "/shares.json" the slash is at 0, and the general case below would give an empty path
  // instead of the root.
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The client is made at the first request and shared by every engine in the process that keeps
// this default transport. The language makes its initialization safe when two threads arrive at
// once.
HttpResponse sendThroughSharedClient(const HttpRequest& request) {
  static HttpClient client;
  return client.perform(request);
}

// A missing file is the normal form of an empty list, because writeOrRemoveList() deletes the file
// rather than writing an empty one.
std::vector<std::string> readList(FileSystem& fs, const std::string& path) {
  try {
    const std::optional<Bytes> bytes = fs.readFile(AT_FDCWD, path, FileSystem::Resolve::plain);
    if (!bytes) return {};
    return sharejson::decodeStrings(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  } catch (const std::exception&) {
    return {};  // unreadable or undecodable: an empty list, as if never written
  }
}

}  // namespace

ShareEngine::ShareEngine(std::string file, std::string inbox, const std::string& catalogPath,
                         MasterKey masterKey, std::shared_ptr<BlobStore> store)
    : ShareEngine(std::move(file), std::move(inbox), catalogPath, std::move(masterKey),
                  std::move(store), FileSystem::standard()) {}

// `folder_` is computed from the member `file_`, since the parameter has been moved from by then.
// This relies on the header declaring `file_` before `folder_`. A catalog that cannot be opened
// throws before the inbox folder is made.
ShareEngine::ShareEngine(std::string file, std::string inbox, const std::string& catalogPath,
                         MasterKey masterKey, std::shared_ptr<BlobStore> store,
                         FileSystem& fileSystem)
    : fs_(fileSystem),
      file_(std::move(file)),
      folder_(folderOf(file_)),
      inbox_(std::move(inbox)),
      // The app's connection beside the volume's: it only reads.
      catalog_(std::make_unique<Catalog>(catalogPath, Catalog::Mode::readOnly)),
      keys_(std::move(masterKey)),
      store_(std::move(store)),
      transport_(sendThroughSharedClient),
      clock_(Clock::system()) {
  // Received files wait here before they are filed: only the user may read them.
  fs_.makeDirectories(AT_FDCWD, inbox_, 0700, FileSystem::Resolve::plain);
  load();
}

// The queues are closed in the body, while every member that a job may use is still alive.
ShareEngine::~ShareEngine() {
  collectQueue_.close();
  onlineQueue_.close();
}

void ShareEngine::close() { catalog_->close(); }

std::string ShareEngine::besideFile(const std::string& name) const { return folder_ + "/" + name; }

// All reading and decoding goes into locals without a lock, and the results are moved in together
// at the end, so `lock_` is never held across file work.
void ShareEngine::load() {
  std::vector<ShareRecord> records;
  std::optional<Bytes> bytes;
  try {
    bytes = fs_.readFile(AT_FDCWD, file_, FileSystem::Resolve::plain);
  } catch (const std::exception&) {
    bytes.reset();  // unreadable: no records, and nothing to set aside
  }
  if (bytes) {
    try {
      records = decodeShareRecords(
          std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    } catch (const std::exception&) {
      // One bad record fails the whole file, and the next save would replace it: the file
      // is kept under another name so the shares in it are not lost for good.
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
      // For example "shares.json" becomes "shares.json.damaged-1700000000000". The rename refuses
      // to replace, so a file set aside earlier is not overwritten.
      const std::string aside = file_ + kDamagedSuffix + std::to_string(ms);
      try {
        fs_.rename(AT_FDCWD, file_, AT_FDCWD, aside, FileSystem::Replace::no);
        syslog(LOG_WARNING, "shares: the records file did not decode and was set aside");
      } catch (const std::exception&) {
        syslog(LOG_ERR, "shares: the records file did not decode and could not be set aside");
      }
      records.clear();
    }
  }
  // The lists are read even when the records did not decode, so stops the web site has yet to hear
  // of are not forgotten.
  std::vector<std::string> retired = readList(fs_, besideFile(kStoppedFile));
  std::vector<std::string> filed = readList(fs_, besideFile(kFiledFile));

  std::lock_guard<std::mutex> guard(lock_);
  records_ = std::move(records);
  retired_ = std::move(retired);
  filedOnline_ = std::set<std::string>(filed.begin(), filed.end());
}

std::vector<ShareRecord> ShareEngine::all() const {
  std::lock_guard<std::mutex> guard(lock_);
  return records_;
}

std::optional<ShareRecord> ShareEngine::record(std::string_view id) const {
  std::lock_guard<std::mutex> guard(lock_);
  for (const ShareRecord& record : records_) {
    if (record.id == id) return record;
  }
  return std::nullopt;
}

// Memory goes first, so record() no longer finds the share while the slower file work below is
// still running.
void ShareEngine::remove(std::string_view id) {
  // The id becomes a folder name below the inbox and a path component of the web site's
  // URLs: only the ids made here may reach either.
  const bool wellFormed = isShareID(id);
  // Asked before `lock_` is taken, so that `settingsLock_` is never acquired inside it.
  const std::optional<std::string> origin = site();
  {
    std::lock_guard<std::mutex> guard(lock_);
    records_.erase(std::remove_if(records_.begin(), records_.end(),
                                  [&](const ShareRecord& r) { return r.id == id; }),
                   records_.end());
    const std::string key(id);
    keyCache_.erase(key);
    allowed_.erase(key);
    failures_.erase(key);
    published_.erase(key);
    fetched_.erase(key);
    // Without a site there is nobody to tell of the stop. The search keeps a second removal of the
    // same id from listing it twice.
    if (wellFormed && origin &&
        std::find(retired_.begin(), retired_.end(), key) == retired_.end()) {
      retired_.push_back(key);
    }
  }
  if (wellFormed) {
    // Written before the records: were the process to end between the two writes in the other
    // order, the record would be gone with nothing on disk saying that the site must still be
    // told.
    saveStopped();
    try {
      fs_.removeAll(AT_FDCWD, inbox_ + "/" + std::string(id));
    } catch (const std::exception&) {
      // What stays is swept with the inbox; the share is stopped either way.
    }
  }
  save();
}

void ShareEngine::save() {
  {
    // Taken before the copy. If two saves copied first, one with 3 records and a later one with 4,
    // they could write in the opposite order and leave 3 on disk.
    std::lock_guard<std::mutex> order(saveLock_);
    std::vector<ShareRecord> copy;
    {
      std::lock_guard<std::mutex> guard(lock_);
      copy = records_;
    }
    std::string text;
    try {
      text = encodeShareRecords(copy);
    } catch (const std::exception&) {
      syslog(LOG_ERR, "shares: the records could not be encoded");
      // Nothing has been opened yet, so the records file keeps its last content.
      return;
    }
    const std::string next = file_ + ".new";
    bool written = false;
    try {
      // O_TRUNC drops what an interrupted save left under this name, and O_NOFOLLOW makes the open
      // fail on a symbolic link instead of writing through it.
      UniqueFd fd = fs_.open(AT_FDCWD, next, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
      fs_.changeMode(fd.get(), 0600);  // a ".new" left from before keeps its old mode
      const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
      // A write may take fewer bytes than offered: if 4,096 of 10,000 are taken, the next round
      // offers the remaining 5,904 from there.
      for (std::size_t done = 0; done < text.size();) {
        done += fs_.write(fd.get(), data + done, text.size() - done);
      }
      // The content must be on disk before the rename, or a power cut could leave the real name
      // pointing at an incomplete file.
      fs_.sync(fd.get());
      written = true;
    } catch (const std::exception&) {
      // A part-written file must never replace the whole one.
      try {
        fs_.remove(AT_FDCWD, next);
      } catch (const std::exception&) {
      }
    }
    if (written) {
      try {
        fs_.rename(AT_FDCWD, next, AT_FDCWD, file_);
        // The rename is a change to the folder, so the folder is synced as well to make it last.
        UniqueFd folder = fs_.openDirectory(AT_FDCWD, folder_, FileSystem::Resolve::plain);
        fs_.sync(folder.get());
      } catch (const std::exception&) {
        syslog(LOG_ERR, "shares: the records file could not be replaced");
      }
    } else {
      syslog(LOG_ERR, "shares: the records file could not be written");
    }
  }
  // By now `saveLock_` is released too, so the callback may read the records or save again without
  // a deadlock.
  std::function<void()> onChange;
  {
    std::lock_guard<std::mutex> guard(settingsLock_);
    onChange = onChange_;
  }
  if (onChange) onChange();
}

// The cache is keyed by id alone: a record's secret, salt, password and rounds must not change
// under the same id, or the old keys would keep being returned.
ShareKeys ShareEngine::keys(const ShareRecord& record) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = keyCache_.find(record.id);
    if (found != keyCache_.end()) return found->second;
  }
  // Up to 600,000 rounds: never under the lock. Two first uses may both derive; both get
  // the same keys.
  ShareKeys keys(record.secret, record.salt, record.password, record.iterations);
  std::lock_guard<std::mutex> guard(lock_);
  // emplace() keeps an entry that another thread put in meanwhile, and its keys are then the ones
  // returned.
  return keyCache_.emplace(record.id, std::move(keys)).first->second;
}

void ShareEngine::writeBeside(const std::string& name, const Bytes& data, mode_t mode) {
  UniqueFd folder = fs_.openDirectory(AT_FDCWD, folder_, FileSystem::Resolve::plain);
  fs_.writeAtomically(folder.get(), folder.get(), name, data, mode);
}

namespace {

// Callers hold `listLock_` but not `lock_`, since this touches the disk.
void writeOrRemoveList(FileSystem& fs, const std::string& folder, const std::string& name,
                       const std::vector<std::string>& list) {
  try {
    if (list.empty()) {
      try {
        fs.remove(AT_FDCWD, folder + "/" + name);
      } catch (const DriveError& error) {
        // A file already gone is the wanted result; other errors reach the outer handler and are
        // logged.
        if (error.code() != ENOENT) throw;
      }
      return;
    }
    UniqueFd dir = fs.openDirectory(AT_FDCWD, folder, FileSystem::Resolve::plain);
    fs.writeAtomically(dir.get(), dir.get(), name, bytesOf(sharejson::encodeStrings(list)), 0600);
  } catch (const std::exception&) {
    // The list in memory stays and is written again at its next change.
    syslog(LOG_WARNING, "shares: a list of shares could not be written");
  }
}

}  // namespace

// `listLock_` is held from before the copy until the write is done, so an older copy cannot land
// after a newer one. Marking the same file twice leaves one entry.
void ShareEngine::markFiled(std::string_view share, std::string_view file) {
  std::lock_guard<std::mutex> order(listLock_);
  std::vector<std::string> sorted;
  {
    std::lock_guard<std::mutex> guard(lock_);
    filedOnline_.insert(std::string(share) + "/" + std::string(file));
    sorted.assign(filedOnline_.begin(), filedOnline_.end());  // a set: already ascending
  }
  writeOrRemoveList(fs_, folder_, kFiledFile, sorted);
}

// Writes the caller's list and leaves `filedOnline_` as it is, so keeping the two in step is up to
// the caller.
void ShareEngine::saveFiled(const std::vector<std::string>& list) {
  std::lock_guard<std::mutex> order(listLock_);
  writeOrRemoveList(fs_, folder_, kFiledFile, list);
}

void ShareEngine::saveStopped() {
  std::lock_guard<std::mutex> order(listLock_);
  std::vector<std::string> copy;
  {
    std::lock_guard<std::mutex> guard(lock_);
    copy = retired_;
  }
  writeOrRemoveList(fs_, folder_, kStoppedFile, copy);
}

// With no origin, remove() stops adding ids to the stopped list.
void ShareEngine::setSite(std::optional<std::string> origin) {
  std::lock_guard<std::mutex> guard(settingsLock_);
  site_ = std::move(origin);
}

std::optional<std::string> ShareEngine::site() const {
  std::lock_guard<std::mutex> guard(settingsLock_);
  return site_;
}

void ShareEngine::setTransport(Transport transport) {
  std::lock_guard<std::mutex> guard(settingsLock_);
  transport_ = std::move(transport);
}

// Returned as a copy: a request under way finishes with the transport it started with, even if
// another is set meanwhile.
ShareEngine::Transport ShareEngine::transport() const {
  std::lock_guard<std::mutex> guard(settingsLock_);
  return transport_;
}

void ShareEngine::setOnChange(std::function<void()> onChange) {
  std::lock_guard<std::mutex> guard(settingsLock_);
  onChange_ = std::move(onChange);
}

void ShareEngine::setRequestsFolder(std::function<std::optional<std::string>()> requestsFolder) {
  std::lock_guard<std::mutex> guard(settingsLock_);
  requestsFolder_ = std::move(requestsFolder);
}

// The function runs outside the lock, so it may be slow or call a setter. When it gives none,
// collect() neither files nor tidies.
std::optional<std::string> ShareEngine::requestsFolder() const {
  std::function<std::optional<std::string>()> folder;
  {
    std::lock_guard<std::mutex> guard(settingsLock_);
    folder = requestsFolder_;
  }
  return folder ? folder() : std::nullopt;
}

std::vector<std::string> ShareEngine::retired() const {
  std::lock_guard<std::mutex> guard(lock_);
  return retired_;
}

std::set<std::string> ShareEngine::filedOnline() const {
  std::lock_guard<std::mutex> guard(lock_);
  return filedOnline_;
}

void ShareEngine::setClock(std::shared_ptr<Clock> clock) {
  std::lock_guard<std::mutex> guard(settingsLock_);
  clock_ = std::move(clock);
}

// The shared pointer copied here keeps the clock alive through the call if setClock() replaces it
// at that moment.
ShareDate ShareEngine::now() const {
  std::shared_ptr<Clock> clock;
  {
    std::lock_guard<std::mutex> guard(settingsLock_);
    clock = clock_;
  }
  return ShareDate(std::chrono::duration_cast<ShareDate::duration>(
      std::chrono::nanoseconds(clock->wallNanoseconds())));
}

void ShareEngine::setAvailableSpace(
    std::function<std::optional<std::int64_t>(const std::string&)> space) {
  std::lock_guard<std::mutex> guard(settingsLock_);
  availableSpace_ = std::move(space);
}

std::optional<std::int64_t> ShareEngine::availableSpace(const std::string& folder) const {
  std::function<std::optional<std::int64_t>(const std::string&)> space;
  {
    std::lock_guard<std::mutex> guard(settingsLock_);
    space = availableSpace_;
  }
  if (space) return space(folder);
  struct statvfs info {};
  if (::statvfs(folder.c_str(), &info) != 0) return std::nullopt;
  // 262,144 free blocks of 4,096 bytes give 1,073,741,824 bytes. The product is formed in 128 bits
  // because two 64-bit factors could overflow 64.
  const unsigned __int128 bytes =
      static_cast<unsigned __int128>(info.f_bavail) * static_cast<unsigned __int128>(info.f_frsize);
  const auto most = static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max());
  // Capped at the largest signed 64-bit value, as a bigger count could turn negative in the
  // conversion and look like a full disk.
  return static_cast<std::int64_t>(bytes > most ? most : bytes);
}

void ShareEngine::setLogSink(std::function<void(const std::string&)> sink) {
  std::lock_guard<std::mutex> guard(settingsLock_);
  logSink_ = std::move(sink);
}

void ShareEngine::log(const std::string& line) const {
  // Lines carry error texts, and a "%" in one of them would be read as a conversion if the line
  // itself were the format.
  syslog(LOG_WARNING, "%s", line.c_str());
  std::function<void(const std::string&)> sink;
  {
    std::lock_guard<std::mutex> guard(settingsLock_);
    sink = logSink_;
  }
  if (sink) sink(line);
}

}  // namespace drive
