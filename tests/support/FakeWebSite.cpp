/*
 * Plays the website over a blob store that the test shares with it. A request passes the path
 * check, the share's info, its expiry and its token, in that order, before any content is read
 * from or written to the store. The info is read anew for each request, so a change in the store
 * counts from the next one. Only the counters and the cut-off uploads live in this object, under
 * its lock. Uploads into the drive bypass HTTP and write to the store directly.
 */
#include "support/FakeWebSite.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "DriveCore/common/Errors.h"
#include "DriveCore/common/Hex.h"
#include "DriveCore/common/Sha256.h"
#include "DriveCore/keys/ChunkCipher.h"
#include "DriveCore/keys/MasterKey.h"
#include "DriveCore/sharing/Base64.h"
#include "DriveCore/sharing/ShareKeys.h"
#include "DriveCore/sharing/WebInbox.h"
#include "DriveCore/stores/BlobStore.h"

namespace testing_support {
namespace {

using json = nlohmann::json;

FakeHttpServer::Answer jsonAnswer(int status, const json& body) {
  return {status, {{"Content-Type", "application/json"}}, body.dump(), false};
}

// Empty pieces are dropped, so "/api/s/x/" and "api//s/x" both give api, s, x. The loop ends
// because a missing slash counts as one at the end of the path, which moves start past it.
std::vector<std::string> piecesOf(const std::string& path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (slash > start) out.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

std::string text(const drive::Bytes& b) { return std::string(b.begin(), b.end()); }

}  // namespace

FakeWebSite::FakeWebSite(std::shared_ptr<drive::BlobStore> store) : store_(std::move(store)) { start(); }

// Stopped before the members go, since handle() uses the store, the lock and the counters.
FakeWebSite::~FakeWebSite() { stop(); }

int FakeWebSite::opens(const std::string& id) const {
  std::lock_guard<std::mutex> guard(lock_);
  // Looked up with find, so asking about a share nobody opened gives 0 and adds no entry.
  auto found = opens_.find(id);
  return found == opens_.end() ? 0 : found->second;
}

// Builds the whole list of objects first, pieces in order and the note at the end, then stores as
// much of it as asked and keeps the remainder in pending_ for finishUpload.
std::string FakeWebSite::uploadIntoDrive(const drive::MasterKey& master, const std::string& name,
                                         const std::string& folder, const drive::Bytes& content,
                                         std::optional<std::size_t> piecesBeforeCut,
                                         double modifiedMs) {
  using drive::ChunkCipher;
  const drive::Bytes id = drive::randomBytes(16);
  const std::string hexID = drive::hexString(id);
  const drive::Bytes keyBytes = drive::randomBytes(32);
  const drive::SymmetricKey key{drive::SecretBytes(keyBytes.begin(), keyBytes.end())};
  const std::string under = std::string(drive::WebInbox::prefix) + hexID + "/";
  std::vector<std::pair<std::string, drive::Bytes>> objects;
  const std::uint64_t count = ChunkCipher::chunkCount(content.size());
  for (std::uint64_t n = 0; n < count; ++n) {
    const std::size_t from = n * ChunkCipher::chunkSize;
    const std::size_t to = std::min<std::size_t>(content.size(), from + ChunkCipher::chunkSize);
    // Each piece is sealed with the upload id, its own number and whether it is the last. A reader
    // must open it with the same values, so the numbering here and in the object's name must
    // agree.
    objects.emplace_back(under + std::to_string(n),
                         ChunkCipher::seal(drive::Bytes(content.begin() + from, content.begin() + to),
                                           key, id, n, n + 1 == count));
  }
  drive::WebInbox::Note note;
  note.name = name;
  note.folder = folder;
  note.size = content.size();
  note.modified = modifiedMs;
  note.key = drive::base64(keyBytes);
  // The note carries the upload key, sealed under the master key. Coming last, it appears in the
  // store only after every piece it speaks of.
  objects.emplace_back(under + "meta", drive::WebInbox::sealNote(master, id, note));
  // A cut holds back at least the note. With three pieces and a note, a cut at 2 stores two pieces
  // and keeps two objects, and a cut at 10 stores all three pieces and still keeps the note.
  const std::size_t now = piecesBeforeCut ? std::min(*piecesBeforeCut, objects.size() - 1)
                                          : objects.size();
  for (std::size_t i = 0; i < now; ++i) store_->put(objects[i].first, objects[i].second);
  if (now < objects.size()) {
    std::lock_guard<std::mutex> guard(lock_);
    pending_[hexID].objects.assign(objects.begin() + static_cast<std::ptrdiff_t>(now),
                                   objects.end());
  }
  return hexID;
}

void FakeWebSite::finishUpload(const std::string& id) {
  // Taken out of the map under the lock and stored after it is released, so slow puts do not hold
  // up requests. A second call for the same id finds nothing and returns.
  Pending rest;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = pending_.find(id);
    if (found == pending_.end()) return;
    rest = std::move(found->second);
    pending_.erase(found);
  }
  for (const auto& [key, data] : rest.objects) store_->put(key, data);
}

FakeHttpServer::Answer FakeWebSite::handle(const Request& request) {
  const std::vector<std::string> p = piecesOf(request.path);
  // Everything served lies under /api/s/<share id>. The id is checked before it becomes part of a
  // store key.
  if (p.size() < 3 || p[0] != "api" || p[1] != "s" || !drive::isShareID(p[2])) {
    return jsonAnswer(404, {{"error", "not-found"}});
  }
  const std::string id = p[2];
  const std::string prefix = "share/" + id + "/";
  json info;
  try {
    // A missing info and one that does not parse are answered alike, as a share that is gone.
    info = json::parse(text(store_->get(prefix + "info")));
  } catch (const std::exception&) {
    return jsonAnswer(404, {{"error", "gone"}});
  }
  // Tested before the expiry, so a share both withdrawn and expired answers 404, not 410.
  if (info.value("gone", false)) return jsonAnswer(404, {{"error", "gone"}});
  if (info.contains("expires")) {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // Milliseconds since the epoch; a share is already expired at the exact millisecond named.
    if (info["expires"].get<std::int64_t>() <= now) return jsonAnswer(410, {{"error", "expired"}});
  }
  const std::vector<std::string> rest(p.begin() + 3, p.end());
  // The one answer given without a token. The same path with an Authorization header goes on to
  // the token check and answers only ok, which lets a client try its token.
  if (rest.empty() && request.method == "GET" && !request.header("Authorization")) {
    json o{{"kind", info["kind"]}, {"password", info["password"]}, {"salt", info["salt"]},
           {"iterations", info["iterations"]}};
    if (info.contains("expires")) o["expires"] = info["expires"];
    return jsonAnswer(200, o);
  }
  // The token: good when its digest is the info's "auth".
  const std::optional<std::string> header = request.header("Authorization");
  // rfind from position 0 matches only at the start; 7 is the length of "Bearer ".
  if (!header || header->rfind("Bearer ", 0) != 0) return jsonAnswer(401, {{"error", "denied"}});
  const std::optional<drive::Bytes> token = drive::dataFromBase64URL(header->substr(7));
  if (!token) return jsonAnswer(401, {{"error", "denied"}});
  const drive::Sha256Digest digest = drive::Sha256::digest(*token);
  if (drive::base64URL(digest.data(), digest.size()) != info.value("auth", "")) {
    return jsonAnswer(401, {{"error", "denied"}});
  }
  try {
    if (rest.empty()) return jsonAnswer(200, {{"ok", true}});
    if (rest.size() == 1 && rest[0] == "stats") {
      std::lock_guard<std::mutex> guard(lock_);
      // The index operator makes missing entries, so a share never opened or sent to reports 0 for
      // both.
      return jsonAnswer(200, {{"opens", opens_[id]}, {"done", done_[id]}});
    }
    if (rest.size() == 1 && rest[0] == "manifest") {
      // Read before the counter moves: a missing manifest throws and is not counted as an open.
      const drive::Bytes sealed = store_->get(prefix + "manifest");
      std::lock_guard<std::mutex> guard(lock_);
      ++opens_[id];
      return {200, {{"Content-Type", "application/octet-stream"}}, text(sealed), false};
    }
    if (rest.size() == 3 && rest[0] == "c") {
      // Chunks of all shares lie together under c/, so the token alone is not enough: the share's
      // own list decides which objects it may fetch.
      const json objects = json::parse(text(store_->get(prefix + "objects")));
      if (std::find(objects.begin(), objects.end(), rest[1]) == objects.end()) {
        return jsonAnswer(400, {{"error", "refused"}, {"message", "not part of this link"}});
      }
      const drive::Bytes chunk = store_->get("c/" + rest[1] + "/" + rest[2]);
      return {200, {{"Content-Type", "application/octet-stream"}}, text(chunk), false};
    }
    if (rest.size() == 3 && rest[0] == "in" && info.value("kind", "") == "request") {
      const std::string key = prefix + "in/" + rest[1] + "/" + rest[2];
      // The closing marker is stored empty, whatever the body held, and counted only once its put
      // succeeded.
      if (rest[2] == "done") {
        store_->put(key, drive::Bytes());
        std::lock_guard<std::mutex> guard(lock_);
        ++done_[id];
      } else {
        store_->put(key, drive::Bytes(request.body.begin(), request.body.end()));
      }
      return jsonAnswer(200, {{"ok", true}});
    }
  } catch (const drive::BlobError&) {
    return jsonAnswer(404, {{"error", "gone"}});
  }
  return jsonAnswer(404, {{"error", "not-found"}});
}

}  // namespace testing_support
