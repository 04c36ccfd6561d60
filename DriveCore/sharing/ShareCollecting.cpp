// Filing files sent into requests: each finished upload staged in the inbox is opened piece
// by piece with the request's keys and written into Requests/<name>/ of the mounted drive,
// so the drive takes it in like any other new file.
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

#include "DriveCore/common/Errors.h"
#include "DriveCore/common/Hex.h"
#include "DriveCore/files/PathNames.h"
#include "DriveCore/keys/ChunkCipher.h"
#include "DriveCore/keys/CryptoLabels.h"
#include "DriveCore/platform/FileSystem.h"
#include "DriveCore/sharing/ShareEngine.h"
#include "DriveCore/sharing/ShareText.h"

namespace drive {
namespace {

constexpr std::uint64_t kPieceSize = 1'048'576;
constexpr std::size_t kCollectingMaxPiece = 1'048'592;
constexpr std::size_t kMostFolders = 16;
constexpr std::size_t kCollectingMaxNameBytes = 255;
constexpr auto kCollectingAbandonedAfter = std::chrono::seconds(86400);

bool isDotOrSpace(char32_t c) { return c == U'.' || c == U' '; }

std::vector<std::string> listFolder(FileSystem& fs, const std::string& path) {
  try {
    UniqueFd dir = fs.openDirectory(AT_FDCWD, path, FileSystem::Resolve::plain);
    return fs.list(dir.get());
  } catch (const std::exception&) {
    return {};
  }
}

bool exists(FileSystem& fs, int folder, const std::string& name) {
  try {
    fs.status(folder, name);
    return true;
  } catch (const DriveError& error) {
    return error.code() != ENOENT;  // anything else: treat the name as taken
  }
}

// The newest modification (ns since 1970) of what lies in the folder; none when empty.
std::optional<std::int64_t> newestInside(FileSystem& fs, const std::string& folder) {
  std::optional<std::int64_t> newest;
  for (const std::string& name : listFolder(fs, folder)) {
    try {
      const FileSystem::Status s = fs.status(AT_FDCWD, folder + "/" + name);
      if (!newest || s.modified > *newest) newest = s.modified;
    } catch (const std::exception&) {
    }
  }
  return newest;
}

// The folder `name` in `parent`, made when missing, opened without following a link. When a
// link or anything but a folder holds the name, "<name> 2", "<name> 3", ... take its place.
UniqueFd folderIn(FileSystem& fs, int parent, const std::string& name) {
  std::string candidate = name;
  for (std::uint64_t k = 2, tries = 0;; ++tries) {
    try {
      return fs.open(parent, candidate, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } catch (const DriveError& error) {
      if (error.code() != ENOENT && error.code() != ELOOP && error.code() != ENOTDIR) throw;
      if (tries > 10'000) throw;
      if (error.code() == ENOENT) {
        try {
          fs.makeDirectory(parent, candidate, 0755);
          // A new folder is only durable once its parent's entry for it is on disk.
          fs.sync(parent);
        } catch (const DriveError& made) {
          if (made.code() != EEXIST) throw;
        }
        continue;  // open what is there now
      }
    }
    const std::string tail = " " + std::to_string(k++);
    candidate = share_text::cutToBytes(name, kCollectingMaxNameBytes - tail.size()) + tail;
  }
}

// The temporary file a sent file is assembled in, within one name's bytes.
std::string incomingName(const std::string& safe, const std::string& entry) {
  const std::string tail = "." + entry.substr(0, 8) + ".incoming";
  return share_text::cutToBytes(safe, kCollectingMaxNameBytes - tail.size()) + tail;
}

}  // namespace

std::string ShareEngine::uniqueURL(const std::string& folder, std::string_view name) {
  FileSystem& fs = FileSystem::standard();
  const UniqueFd open = fs.openDirectory(AT_FDCWD, folder, FileSystem::Resolve::plain);
  return folder + "/" + uniqueName(fs, open.get(), name);
}

std::string ShareEngine::uniqueName(FileSystem& fs, int folder, std::string_view name) {
  std::string candidate(name);
  const std::string extension(path_names::extension(name));
  const std::string base(extension.empty() ? name : path_names::withoutExtension(name));
  for (std::uint64_t k = 2; exists(fs, folder, candidate); ++k) {
    // "<base> k.<ext>" stays one valid name: the base gives way to the number.
    const std::string tail = " " + std::to_string(k) + (extension.empty() ? "" : "." + extension);
    const std::size_t room =
        tail.size() < kCollectingMaxNameBytes ? kCollectingMaxNameBytes - tail.size() : 0;
    candidate = share_text::cutToBytes(base, room) + tail;
  }
  return candidate;
}

void ShareEngine::collect() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (collecting_) return;
    collecting_ = true;
  }
  struct Done {
    ShareEngine* engine;
    ~Done() {
      std::lock_guard<std::mutex> guard(engine->lock_);
      engine->collecting_ = false;
    }
  } done{this};

  const std::optional<std::string> requests = requestsFolder();
  if (!requests) return;  // not mounted: nothing filed, nothing tidied
  for (const ShareRecord& record : all()) {
    if (record.kind != ShareKind::request || !isShareID(record.id)) continue;
    const std::string shareFolder = inbox_ + "/" + record.id;
    for (const std::string& entry : listFolder(fs_, shareFolder)) {
      if (stagedIn(shareFolder + "/" + entry, "done")) fileStaged(record, entry, *requests);
    }
  }
  tidyInbox();
}

ShareEngine::Filing ShareEngine::fileStaged(const ShareRecord& record, const std::string& entry,
                                            const std::string& requests) {
  std::lock_guard<std::mutex> filing(filingLock_);
  const std::string staged = inbox_ + "/" + record.id + "/" + entry;
  if (!stagedIn(staged, "meta") && !stagedIn(staged, "done")) return {Filing::Kind::missing, ""};
  const auto forget = [&] {
    markFiled(record.id, entry);
    try {
      fs_.removeAll(AT_FDCWD, staged);
    } catch (const std::exception&) {
    }
  };
  try {
    const std::uint64_t size = fileUpload(staged, record, requests);
    forget();
    bool counted = false;
    {
      std::lock_guard<std::mutex> guard(lock_);
      for (ShareRecord& r : records_) {
        if (r.id != record.id) continue;
        ++r.received;
        r.receivedBytes += size;
        r.lastReceived = now();
        counted = true;
        break;
      }
    }
    if (counted) save();
    return {Filing::Kind::filed, ""};
  } catch (const ShareProblem& problem) {
    log("request " + record.id + ": dropped " + entry + ": " + problem.message());
    forget();
    return {Filing::Kind::dropped, problem.message()};
  } catch (const std::exception& error) {
    log("request " + record.id + ": " + entry + " not collected yet: " + error.what());
    return {Filing::Kind::failed, error.what()};
  }
}

std::uint64_t ShareEngine::fileUpload(const std::string& staged, const ShareRecord& record,
                                      const std::string& requests) {
  const std::string entry(path_names::lastComponent(staged));
  const std::optional<Bytes> upload = dataFromHex(entry);
  if (!upload || upload->size() != kUploadIDSize) throw ShareProblem("bad name");
  const ShareKeys shareKeys = keys(record);
  const SymmetricKey pieceKey = shareKeys.uploadKey(labels::kUploadFile, *upload);

  UploadMeta meta;
  try {
    const std::optional<Bytes> sealed =
        fs_.readFile(AT_FDCWD, staged + "/meta", FileSystem::Resolve::plain);
    if (!sealed) throw ShareProblem("its name could not be opened");
    meta = decodeUploadMeta(shareKeys.openUploadMeta(*sealed, *upload));
  } catch (const std::exception&) {
    throw ShareProblem("its name could not be opened");
  }
  const std::uint64_t pieces = ChunkCipher::chunkCount(meta.size);

  std::vector<std::string> folders;
  for (std::size_t start = 0; start <= record.name.size();) {
    const std::size_t slash = std::min(record.name.find('/', start), record.name.size());
    if (slash > start) folders.push_back(record.name.substr(start, slash - start));
    start = slash + 1;
  }
  if (meta.path) {
    std::size_t used = 0;
    for (const std::string& name : *meta.path) {
      if (used++ == kMostFolders) break;
      if (share_text::trimmed(name, isDotOrSpace).empty()) continue;
      folders.push_back(safeName(name));
    }
  }
  // The sender names the folders: a symbolic link met on the way (one the drive holds under
  // that name) must not carry the file out of the request's folder, so from the requests
  // folder down every folder is reached through no link at all, and a name that a link or a
  // file holds gives way to the next free one, as a file's name does.
  UniqueFd folder =
      fs_.openDirectory(AT_FDCWD, path_names::parentOf(requests), FileSystem::Resolve::plain);
  folder = folderIn(fs_, folder.get(), std::string(path_names::lastComponent(requests)));
  for (const std::string& name : folders) folder = folderIn(fs_, folder.get(), name);

  const std::string safe = safeName(meta.name);
  const std::string temporary = incomingName(safe, entry);
  try {
    fs_.remove(folder.get(), temporary);
  } catch (const std::exception&) {
  }
  std::uint64_t total = 0;
  {
    UniqueFd out =
        fs_.open(folder.get(), temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
    try {
      for (std::uint64_t i = 0; i < pieces; ++i) {
        const std::string index = std::to_string(i);
        std::optional<Bytes> piece;
        try {
          piece = fs_.readFile(AT_FDCWD, staged + "/" + index, FileSystem::Resolve::plain);
        } catch (const std::exception&) {
          piece.reset();
        }
        if (!piece) throw ShareProblem("part " + index + " is missing");
        if (piece->size() < 16 || piece->size() > kCollectingMaxPiece) {
          throw ShareProblem("part " + index + " could not be opened");
        }
        Bytes plain;
        try {
          plain = ChunkCipher::open(*piece, pieceKey, *upload, i, i + 1 == pieces);
        } catch (const CryptoError&) {
          throw ShareProblem("part " + index + " could not be opened");
        }
        for (std::size_t done = 0; done < plain.size();) {
          done += fs_.write(out.get(), plain.data() + done, plain.size() - done);
        }
        total += plain.size();
      }
      fs_.sync(out.get());
      if (::close(out.release()) != 0) throwSystemError(errno);
      if (total != meta.size) throw ShareProblem("it is not the size it said");
      // Never over a file someone put there meanwhile: take the next free name instead.
      for (;;) {
        const std::string target = uniqueName(fs_, folder.get(), safe);
        try {
          fs_.rename(folder.get(), temporary, folder.get(), target, FileSystem::Replace::no);
          break;
        } catch (const DriveError& error) {
          if (error.code() != EEXIST) throw;
        }
      }
    } catch (...) {
      try {
        fs_.remove(folder.get(), temporary);
      } catch (const std::exception&) {
      }
      throw;
    }
  }
  return meta.size;
}

void ShareEngine::tidyInbox() {
  std::set<std::string> requests;
  for (const ShareRecord& r : all()) {
    if (r.kind == ShareKind::request) requests.insert(r.id);
  }
  const std::int64_t nowNs =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now().time_since_epoch()).count();
  for (const std::string& name : listFolder(fs_, inbox_)) {
    const std::string path = inbox_ + "/" + name;
    if (!requests.contains(name)) {
      try {
        fs_.removeAll(AT_FDCWD, path);
      } catch (const std::exception&) {
      }
      continue;
    }
    for (const std::string& upload : listFolder(fs_, path)) {
      const std::string staged = path + "/" + upload;
      if (stagedIn(staged, "done")) continue;
      const std::optional<std::int64_t> newest = newestInside(fs_, staged);
      const auto age = std::chrono::nanoseconds(newest ? nowNs - *newest : nowNs);
      if (!newest || age > kCollectingAbandonedAfter) {
        try {
          fs_.removeAll(AT_FDCWD, staged);
        } catch (const std::exception&) {
        }
      }
    }
  }
}

}  // namespace drive
