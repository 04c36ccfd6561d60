// Shares put online for the service's web site: their copies in the drive's store, the stops
// told to the site, the site's counters read back, and the files sent through the site
// fetched into the inbox, filed and their store copies removed.
#include <fcntl.h>

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "DriveCore/common/Errors.h"
#include "DriveCore/common/Hex.h"
#include "DriveCore/common/Sha256.h"
#include "DriveCore/common/UnicodeText.h"
#include "DriveCore/platform/FileSystem.h"
#include "DriveCore/platform/HttpClient.h"
#include "DriveCore/platform/Url.h"
#include "DriveCore/sharing/Base64.h"
#include "DriveCore/sharing/ShareEngine.h"
#include "DriveCore/stores/BlobStore.h"

namespace drive {
namespace {

// Largest listed size, in bytes, of the "meta" blob of a sent file; fetchSent refuses the file
// above it.
constexpr std::uint64_t kOnlineMaxMeta = 8192;
// Largest listed size of one piece. Exactly this many bytes is accepted; one more makes fetchSent
// refuse the whole file.
constexpr std::uint64_t kOnlineMaxPiece = 1'048'592;
// The site's answers to our few questions are small; more is a broken or hostile peer.
constexpr std::uint64_t kMaxSiteAnswer = 64 * 1024;


// The info blob of a share that can no longer be opened, used both for stopped shares and for
// those whose manifest cannot be built.
std::string goneInfo() { return R"({"gone":true,"v":1})"; }

// Checked before the text becomes a folder name in the inbox or part of a prefix whose blobs are
// deleted.
bool isUploadID(std::string_view text) {
  const std::optional<Bytes> bytes = dataFromHex(text);
  return text.size() == 32 && bytes && bytes->size() == 16;
}

// "7" is piece 7; "07", "-1", "+7" and anything else are not pieces.
std::optional<std::uint64_t> pieceIndex(const std::string& name) {
  // Nineteen digits reach at most 9,999,999,999,999,999,999, which fits in 64 bits, so stoull
  // below cannot overflow; twenty digits could.
  if (name.empty() || name.size() > 19) return std::nullopt;
  for (char c : name) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // One spelling for each number: no two names of a file can give the same index. "0" itself
  // passes.
  if (name.size() > 1 && name[0] == '0') return std::nullopt;
  return std::stoull(name);
}

// Share ids of filed entries: 6 to 32 letters or digits (Unicode).
bool isFiledShareID(std::string_view id) {
  // The length is counted in characters, not bytes, so letters outside ASCII do not use up the
  // limit faster.
  const std::vector<std::string> characters = unicode_text::characters(id);
  if (characters.size() < 6 || characters.size() > 32) return false;
  for (const std::string& c : characters) {
    if (!unicode_text::isLetter(c) && !unicode_text::isNumber(c)) return false;
  }
  return true;
}

}  // namespace

// Builds the blobs of one share in memory, with a digest over them; putOnline does the writing.
// The manifest is still unsealed here.
ShareEngine::Online ShareEngine::makeOnline(const ShareRecord& record) {
  // Thrown outside the try below on purpose of control flow: it must reach the caller, not turn
  // the share into a gone one. Requests pass without a password.
  if (record.kind == ShareKind::link && !record.password && !record.person) {
    throw ShareProblem("A link needs a password before it can be put online.");
  }
  const ShareKeys shareKeys = keys(record);
  nlohmann::json info{{"v", 1},
                      {"kind", rawValue(record.kind)},
                      {"password", record.password.has_value()},
                      {"salt", base64URL(record.salt)},
                      {"iterations", record.iterations},
                      {"auth", shareKeys.onlineAuth()}};
  if (record.expires) {
    info["expires"] = std::chrono::duration_cast<std::chrono::milliseconds>(
                          record.expires->time_since_epoch())
                          .count();
  }
  Online online;
  try {
    Built built = buildManifest(record);
    online.manifest = encodeManifest(built.manifest);
    const std::vector<std::string> objects(built.objects.begin(), built.objects.end());
    online.objects = bytesOf(nlohmann::json(objects).dump());
    online.info = bytesOf(info.dump());
  } catch (const ShareProblem&) {
    // A share whose manifest cannot be built is announced as gone. Without a manifest, putOnline
    // writes only the info blob. Exceptions other than ShareProblem pass through to the caller.
    online.manifest.reset();
    online.objects = bytesOf("[]");
    online.info = bytesOf(goneInfo());
  }
  // Info, manifest and objects are hashed in this fixed order. Using the unsealed manifest lets
  // putOnline compare before it seals anything.
  Sha256 digest;
  digest.update(online.info.data(), online.info.size());
  if (online.manifest) digest.update(online.manifest->data(), online.manifest->size());
  digest.update(online.objects.data(), online.objects.size());
  const Sha256Digest d = digest.finish();
  online.digest = Bytes(d.begin(), d.end());
  return online;
}

// Does nothing without a site or for an unknown id. Unless forced, it compares the new digest with
// the one last written and leaves an unchanged share alone.
void ShareEngine::putOnline(const std::string& id, bool force) {
  if (!site()) return;
  const std::optional<ShareRecord> found = record(id);
  if (!found) return;
  const Online online = makeOnline(*found);
  if (!force) {
    std::lock_guard<std::mutex> guard(lock_);
    auto last = published_.find(id);
    if (last != published_.end() && last->second == online.digest) return;
  }
  const std::string prefix = "share/" + id + "/";
  // The info goes last, so a share put online for the first time has its objects and manifest in
  // the store before its info appears.
  if (online.manifest) {
    store_->put(prefix + "objects", online.objects);
    store_->put(prefix + "manifest", keys(*found).sealManifest(*online.manifest, id));
  }
  store_->put(prefix + "info", online.info);
  // Recorded only after the last put: if a write throws, the old digest stays and the next
  // syncOnline tries again. The lock is not held during the store writes.
  std::lock_guard<std::mutex> guard(lock_);
  published_[id] = online.digest;
}

// Forced, so the blobs are written even when the digest is unchanged. Waits for the queued work,
// and catches nothing, so the caller learns of a failure.
void ShareEngine::publish(const std::string& id) {
  onlineQueue_.run([this, id] { putOnline(id, true); }).get();
}

void ShareEngine::syncOnline() {
  if (!site()) return;
  // What gets past the inner handlers ends this pass quietly. Unfinished work is still visible in
  // retired_ and in the missing or old digests, so a later call takes it up.
  try {
    onlineQueue_
        .run([this] {
          tellStopped();
          for (const ShareRecord& r : all()) {
            try {
              putOnline(r.id, false);
            } catch (const ShareProblem&) {
              // A link without a password stays offline until it has one.
            } catch (const std::exception& error) {
              // One share that cannot be written must not hold back all after it.
              log("link " + r.id + ": not put online yet: " + error.what());
            }
          }
        })
        .get();
  } catch (const std::exception&) {
  }
}

// Works through a copy of retired_, so the lock is free while the store is written, and takes each
// id off the list only once all three of its blobs are replaced.
void ShareEngine::tellStopped() {
  std::vector<std::string> copy;
  {
    std::lock_guard<std::mutex> guard(lock_);
    copy = retired_;
  }
  for (const std::string& id : copy) {
    try {
      const std::string prefix = "share/" + id + "/";
      // The reverse of the order in putOnline: the share is marked gone before its manifest and
      // objects are emptied.
      store_->put(prefix + "info", bytesOf(goneInfo()));
      store_->put(prefix + "manifest", Bytes());
      store_->put(prefix + "objects", bytesOf("[]"));
    } catch (const std::exception& error) {
      log("link " + id + ": the website could not be told it is stopped yet: " + error.what());
      // The first failure ends the round; this id and those after it stay in retired_ for the next
      // one.
      return;
    }
    {
      std::lock_guard<std::mutex> guard(lock_);
      // Removed by value, not by position, since retired_ may have changed while the lock was
      // free.
      retired_.erase(std::remove(retired_.begin(), retired_.end(), id), retired_.end());
    }
    saveStopped();
  }
}

// Asks the site about one share, as its bearer. An empty path asks for the share itself, "stats"
// for its counters. The status is left for the caller to judge; not being able to ask is a
// ShareProblem.
HttpResponse ShareEngine::fetchFromSite(const ShareRecord& record, const std::string& path) {
  const std::optional<std::string> origin = site();
  if (!origin) throw ShareProblem("not online");
  // The bearer token opens the share: it goes only where no one on the way can read it.
  const std::optional<UrlParts> parts = parseUrl(*origin);
  // Plain http is accepted only for a loopback host; an origin that cannot be parsed is refused
  // too.
  if (!parts || !(parts->scheme == "https" ||
                  (parts->scheme == "http" && isLoopbackHost(parts->host)))) {
    throw ShareProblem("not online");
  }
  // The id becomes part of the address, so its form is checked before the address is built.
  if (!isShareID(record.id)) throw ShareProblem("not online");
  std::string url = *origin;
  if (url.empty() || url.back() != '/') url += '/';
  url += "api/s/" + record.id;
  if (!path.empty()) url += "/" + path;
  HttpRequest request;
  request.method = "GET";
  request.url = url;
  request.headers = {{"Cache-Control", "no-cache"}};
  const SecretString token = keys(record).bearer();
  std::string joined = "Bearer " + std::string(token.view());
  request.secretHeaders.push_back(SecretHeader{"Authorization", SecretString(joined)});
  std::fill(joined.begin(), joined.end(), '\0');
  request.timeout = std::chrono::seconds(20);
  request.maxBodyBytes = kMaxSiteAnswer;
  return transport()(request);
}

// Asks the site itself. False covers every other outcome alike: unknown id, no site, a failed
// request or a status other than 200.
bool ShareEngine::answers(const std::string& id) {
  const std::optional<ShareRecord> found = record(id);
  if (!found) return false;
  try {
    return fetchFromSite(*found, "").status == 200;
  } catch (const std::exception&) {
    return false;
  }
}

// Tells whether putOnline has a recorded write for the share, without asking the site; answers()
// does that.
bool ShareEngine::isOnline(const std::string& id) const {
  std::lock_guard<std::mutex> guard(lock_);
  return published_.contains(id);
}

bool ShareEngine::hasStoppedToTell() const {
  std::lock_guard<std::mutex> guard(lock_);
  return !retired_.empty();
}

// For each share put online, reads the site's counters into the record, then for a request fetches
// the sent files if the site's count differs from the one last dealt with. A share whose counters
// cannot be read is passed over until the next call.
void ShareEngine::refreshOnline() {
  if (!site()) return;
  // Copies whose removal failed earlier get another try even if nothing new was sent.
  removeFiledCopies();
  for (const ShareRecord& r : all()) {
    // A request that expired may still hold files sent before its end: those are fetched
    // until the site's count and ours agree. Expired links are left alone.
    const bool expired = r.isExpired(now());
    if (expired && r.kind == ShareKind::link) continue;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (!published_.contains(r.id)) continue;
    }
    ShareOnlineStats stats;
    try {
      const HttpResponse answer = fetchFromSite(r, "stats");
      if (answer.status != 200) continue;
      stats = decodeOnlineStats(
          std::string_view(reinterpret_cast<const char*>(answer.body.data()), answer.body.size()));
    } catch (const std::exception&) {
      continue;
    }
    std::optional<ShareDate> lastOpened;
    if (stats.lastOpened) {
      // The cast drops what is finer than a ShareDate tick, so the same answer gives the same date
      // again and compares equal below.
      lastOpened = ShareDate(std::chrono::duration_cast<ShareDate::duration>(
          std::chrono::duration<double, std::milli>(*stats.lastOpened)));
    }
    // The site's count replaces ours and is not added: with 5 here and 8 there, the record becomes
    // 8.
    if (stats.opens != r.opens || (lastOpened && lastOpened != r.lastOpened)) {
      bool changed = false;
      {
        std::lock_guard<std::mutex> guard(lock_);
        // r is a copy, so the live record is looked up again by id. If it has been removed
        // meanwhile, nothing is changed or saved.
        for (ShareRecord& current : records_) {
          if (current.id != r.id) continue;
          current.opens = stats.opens;
          if (lastOpened) current.lastOpened = lastOpened;
          changed = true;
          break;
        }
      }
      if (changed) save();
    }
    if (r.kind != ShareKind::request) continue;
    // An absent count is 0, and so is seen for a request never fetched, so a request nobody has
    // used costs no store listing.
    const std::int64_t done = stats.done.value_or(0);
    std::int64_t seen = 0;
    {
      std::lock_guard<std::mutex> guard(lock_);
      auto found = fetched_.find(r.id);
      if (found != fetched_.end()) seen = found->second;
    }
    if (done == seen) continue;
    try {
      onlineQueue_.run([this, r] { fetchSent(r); }).get();
      std::lock_guard<std::mutex> guard(lock_);
      // The count stored is the one read before the fetch. If it was 3 and a fourth file is
      // completed meanwhile, the next answer says 4 and triggers another fetch. A fetch that
      // throws stores nothing, and a share no longer published gets no entry.
      if (published_.contains(r.id)) fetched_[r.id] = done;
    } catch (const ShareProblem& problem) {
      log("request " + r.id + ": what was sent is not fetched yet: " + problem.message());
    } catch (const std::exception& error) {
      log("request " + r.id + ": what was sent is not fetched yet: " + error.what());
    }
  }
}

// Groups the store's listing by sent file, copies each completed file into the inbox, then marks
// it "taken" in the store. The steps can be repeated: after a failure, the next run goes on with
// what is still missing.
void ShareEngine::fetchSent(const ShareRecord& request) {
  const std::string& share = request.id;
  if (!isShareID(share)) return;
  const std::string prefix = "share/" + share + "/in/";
  // file id -> name -> listed size
  std::map<std::string, std::map<std::string, std::uint64_t>> files;
  for (const BlobInfo& info : store_->list(prefix)) {
    if (info.key.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string rest = info.key.substr(prefix.size());
    const std::size_t slash = rest.find('/');
    // Only "file/name" counts, with exactly one slash; "file" alone and "file/a/b" are passed
    // over.
    if (slash == std::string::npos || rest.find('/', slash + 1) != std::string::npos) continue;
    files[rest.substr(0, slash)][rest.substr(slash + 1)] = info.size;
  }
  for (const auto& [file, names] : files) {
    // "done" in the store means the sender finished; "taken" means an earlier run already dealt
    // with the file.
    if (!names.contains("done") || names.contains("taken")) continue;
    if (!record(share)) return;  // stopped: nothing more is fetched, filed or removed
    const std::string key = share + "/" + file;
    {
      std::lock_guard<std::mutex> guard(lock_);
      // Covers a file handled earlier whose "taken" blob could not be written: it is not fetched
      // twice.
      if (takenHere_.contains(key)) continue;
    }
    std::vector<std::pair<std::uint64_t, std::string>> pieces;
    bool wellFormed =
        isUploadID(file) && names.contains("meta") && names.at("meta") <= kOnlineMaxMeta;
    std::int64_t need = 0;
    for (const auto& [name, size] : names) {
      const std::optional<std::uint64_t> index = pieceIndex(name);
      // "meta", "done" and unknown names are no pieces: they are neither counted nor copied by
      // number.
      if (!index) continue;
      if (size > kOnlineMaxPiece) wellFormed = false;
      pieces.emplace_back(*index, name);
      need += static_cast<std::int64_t>(size);
    }
    // Orders by number. The map sorts names as text and would put "10" before "2".
    std::sort(pieces.begin(), pieces.end());
    if (!wellFormed) {
      // Nothing is copied, but the file is still marked as taken below, so it is not examined and
      // logged on every run.
      log("request " + share + ": " + file + " is not what a sent file looks like");
    } else {
      // When the free space cannot be found out, it counts as unlimited.
      const std::int64_t capacity =
          availableSpace(inbox_).value_or(std::numeric_limits<std::int64_t>::max());
      // More than the reserve must remain: with 100 free and a reserve of 10, a need of 89 passes
      // and 90 does not. The throw ends the whole fetch, and refreshOnline then keeps its old
      // count and tries again.
      if (!(capacity - need > diskReserve())) {
        throw ShareProblem("There is no room on this computer for what was sent.");
      }
      const std::string folder = inbox_ + "/" + share + "/" + file;
      UniqueFd dir = fs_.makeDirectories(AT_FDCWD, folder, 0700, FileSystem::Resolve::plain);
      std::vector<std::string> order{"meta"};
      for (const auto& piece : pieces) order.push_back(piece.second);
      for (const std::string& name : order) {
        try {
          // Resumes an interrupted fetch: a file already here with the listed size is not read
          // again. A missing one makes status() throw, which leads on to the download.
          if (fs_.status(dir.get(), name).size == names.at(name)) continue;
        } catch (const DriveError&) {
        }
        const Bytes data = store_->get(prefix + file + "/" + name);
        fs_.writeAtomically(dir.get(), dir.get(), name, data, 0600);
      }
      // Written last, so "done" in the inbox folder means that the meta and every listed piece are
      // there.
      fs_.writeAtomically(dir.get(), dir.get(), "done", Bytes(), 0600);
    }
    {
      std::lock_guard<std::mutex> guard(lock_);
      // Noted before the store is told, so it holds even if the put below throws.
      takenHere_.insert(key);
    }
    store_->put(prefix + file + "/taken", Bytes{'1'});
  }
  collect();
  removeFiledCopies();
}

// Deletes the store copies behind the entries of filedOnline_, each "share/file", and drops an
// entry once its copies are gone. Entries that fail stay for the next call.
void ShareEngine::removeFiledCopies() {
  std::vector<std::string> list;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (filedOnline_.empty()) return;
    list.assign(filedOnline_.begin(), filedOnline_.end());
  }
  // Locks for a single erase only, so the lock is never held during the store calls below.
  const auto drop = [this](const std::string& entry) {
    std::lock_guard<std::mutex> guard(lock_);
    filedOnline_.erase(entry);
  };
  for (const std::string& entry : list) {
    std::vector<std::string> pieces;
    // Splits at "/" and skips empty parts, so a doubled or trailing slash does not add to the
    // count.
    for (std::size_t start = 0; start <= entry.size();) {
      std::size_t slash = entry.find('/', start);
      if (slash == std::string::npos) slash = entry.size();
      if (slash > start) pieces.push_back(entry.substr(start, slash - start));
      start = slash + 1;
    }
    // An entry of another form names nothing that could be removed, so it is dropped instead of
    // being retried forever.
    if (pieces.size() != 2 || !isFiledShareID(pieces[0]) || !isUploadID(pieces[1])) {
      drop(entry);
      continue;
    }
    const std::string prefix = "share/" + pieces[0] + "/in/" + pieces[1] + "/";
    try {
      std::vector<std::string> keys;
      for (const BlobInfo& info : store_->list(prefix)) {
        // Keeps the deletion to keys that really start with this file's prefix, whatever the
        // listing returns.
        if (info.key.compare(0, prefix.size(), prefix) == 0) keys.push_back(info.key);
      }
      if (!keys.empty()) store_->deleteMany(keys);
      // Reached also when the listing was empty, meaning the copies are already gone. If listing
      // or deleting throws, this is skipped and the entry remains.
      drop(entry);
    } catch (const std::exception& error) {
      log("request " + pieces[0] + ": the copy of " + pieces[1] + " is not removed yet: " +
          error.what());
    }
  }
  std::vector<std::string> sorted;
  {
    // Read afresh instead of reusing list, since entries were dropped above and others may have
    // been added while the lock was free.
    std::lock_guard<std::mutex> guard(lock_);
    sorted.assign(filedOnline_.begin(), filedOnline_.end());
  }
  saveFiled(sorted);
}

}  // namespace drive
