/*
 * Prepares catalog rows, sealed chunks and staged uploads for the sharing tests, and runs an
 * engine over them. The constructor makes the folders and the catalog, then reopen builds the
 * engine; the catalog, store, master key and clock outlive each engine, so a reopened one finds
 * the same state. The calls link and request let the engine make a record, lower its rounds in
 * shares.json and reopen, so that the new engine reads the changed file. Uploads sealed by
 * sealUpload go into the inbox through stage, where the engine can find them.
 */
#include "sharing/ShareFixture.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "DriveCore/common/Hex.h"
#include "DriveCore/keys/ChunkCipher.h"
#include "DriveCore/keys/ContentRef.h"
#include "DriveCore/keys/CryptoLabels.h"
#include "DriveCore/sharing/RequestsFolder.h"
#include "DriveCore/stores/BlobStore.h"

namespace drive::share_test {

namespace fs = std::filesystem;

// With seed 0 the bytes run 0, 31, 62 and so on, and index 9 gives 279 % 251 = 28. The pattern
// repeats only every 251 bytes, so shifted or swapped pieces are noticed.
Bytes pattern(std::size_t size, int seed) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>((i * 31 + seed * 7) % 251);
  return out;
}

// Description and pieces are both tied to the fresh random upload id, but sealed under keys with
// different labels. The hex form of that id names the upload's folder in stage.
SealedUpload sealUpload(const ShareKeys& keys, const std::string& name, const Bytes& content,
                        std::optional<std::vector<std::string>> path) {
  SealedUpload up;
  up.id = randomBytes(16);
  up.hexID = hexString(up.id);
  ShareUploadMeta meta{name, content.size(), std::move(path)};
  up.meta = keys.sealUploadMeta(encodeUploadMeta(meta), up.id);
  const SymmetricKey key = keys.uploadKey(labels::kUploadFile, up.id);
  const std::uint64_t count = ChunkCipher::chunkCount(content.size());
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::size_t from = i * ChunkCipher::chunkSize;
    const std::size_t to = std::min<std::size_t>(content.size(), from + ChunkCipher::chunkSize);
    // The cipher also takes the piece's index and whether it is the last. For three pieces that is
    // 0, 1, 2 with false, false, true, and a reader must pass the same values to open them.
    up.pieces.push_back(ChunkCipher::seal(Bytes(content.begin() + from, content.begin() + to),
                                          key, up.id, i, i + 1 == count));
  }
  return up;
}

// A missing file reads as empty text instead of failing, so a test that must tell the two apart
// has to check that the file exists.
std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  // With the error code, a missing folder gives an empty list instead of an exception. Directory
  // order is unspecified, hence the sort.
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> treeOf(const std::string& folder) {
  std::vector<std::string> lines;
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
    // Folders themselves are left out, so an empty one does not show. A 5-byte file b in folder a
    // appears as a/b=5.
    if (!entry.is_regular_file()) continue;
    lines.push_back(fs::relative(entry.path(), folder).string() + "=" +
                    std::to_string(entry.file_size()));
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

ShareFixture::ShareFixture() {
  fs::create_directories(app());
  fs::create_directories(dir_.file("mount"));
  catalog_ = std::make_unique<Catalog>(dir_.file("catalog.sqlite"));
  reopen();
}

// Members are destroyed in reverse order, so the log and its lock would go before the engine,
// whose log sink uses both. Resetting the engine here ends it while they still exist.
ShareFixture::~ShareFixture() { engine_.reset(); }

void ShareFixture::reopen() {
  // The old engine must be gone before the new one opens the same files; assigning alone would
  // build the new one first. References taken from engine() earlier are invalid after this.
  engine_.reset();
  engine_ = std::make_unique<ShareEngine>(app() + "/shares.json", inbox(),
                                          dir_.file("catalog.sqlite"), master_, store_);
  engine_->setClock(clock_);
  // The mounted flag is read at each call, so a test can change it without reopening.
  engine_->setRequestsFolder(requestsFolderWhileMounted(
      dir_.file("mount"), [this](const std::string&) { return mounted_; }));
  engine_->setLogSink([this](const std::string& line) {
    std::lock_guard<std::mutex> guard(logLock_);
    log_.push_back(line);
  });
  // Runs last, so a test's own settings win over those made above.
  if (afterOpen_) afterOpen_();
}

ItemRecord ShareFixture::folder(ItemID parent, const std::string& name) {
  return catalog_->insert(parent, name, ItemType::directory, 0755, std::nullopt,
                          ItemState::clean);
}

ItemRecord ShareFixture::file(ItemID parent, const std::string& name, const Bytes& content,
                              ItemState state) {
  ItemRecord record =
      catalog_->insert(parent, name, ItemType::file, 0644, std::nullopt, ItemState::localOnly);
  const SymmetricKey key = SymmetricKey::random();
  record.contentID = ContentRef::newID();
  // The wrapping is tied to the content id, so contentKey has to pass the same id to get the key
  // back.
  record.wrappedKey = keys_.wrap(key, *record.contentID);
  record.size = content.size();
  record.contentSize = content.size();
  record.modifyTime = 1'700'000'000'123'456'789;
  record.state = state;
  catalog_->update(record);
  const std::uint64_t count = ChunkCipher::chunkCount(content.size());
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::size_t from = i * ChunkCipher::chunkSize;
    const std::size_t to = std::min<std::size_t>(content.size(), from + ChunkCipher::chunkSize);
    // Chunks are stored under content id and index, and sealed with the same index and last flag,
    // so a chunk put in another's place does not open.
    store_->put(chunkKey(*record.contentID, i),
                ChunkCipher::seal(Bytes(content.begin() + from, content.begin() + to), key,
                                  *record.contentID, i, i + 1 == count));
  }
  return record;
}

// No content id or wrapped key is set here, so contentKey must not be called for such a row.
ItemRecord ShareFixture::emptyFile(ItemID parent, const std::string& name, ItemState state) {
  ItemRecord record =
      catalog_->insert(parent, name, ItemType::file, 0644, std::nullopt, ItemState::localOnly);
  record.state = state;
  catalog_->update(record);
  return record;
}

// Needs a row made by file(): both optionals are dereferenced without a check.
SymmetricKey ShareFixture::contentKey(const ItemRecord& item) const {
  return keys_.unwrap(*item.wrappedKey, *item.contentID);
}

namespace {

// Records with few rounds keep each derivation cheap under the sanitizers; the rounds are
// part of the record, so readers derive alike.
void cheapen(const std::string& file, const std::string& id) {
  // Changes the file behind the running engine, which still holds the old rounds in memory.
  // Callers must reopen before the engine saves again, or its next save would undo this.
  std::vector<ShareRecord> records = decodeShareRecords(readText(file));
  for (ShareRecord& r : records) {
    if (r.id == id) r.iterations = 3;
  }
  std::ofstream(file, std::ios::binary | std::ios::trunc) << encodeShareRecords(records);
}

}  // namespace

ShareRecord ShareFixture::link(ItemID item, std::optional<ShareDate> expires) {
  const ShareRecord made = engine_->createLink(item, expires, "correct horse");
  cheapen(app() + "/shares.json", made.id);
  reopen();
  // Read back from the new engine because made still carries the old number of rounds, and keys
  // derived from it would not match.
  return *engine_->record(made.id);
}

ShareRecord ShareFixture::request(const std::string& name, std::optional<ShareDate> expires) {
  const ShareRecord made =
      engine_->createRequest(name, std::nullopt, std::nullopt, expires, "pass word", std::nullopt);
  cheapen(app() + "/shares.json", made.id);
  reopen();
  return *engine_->record(made.id);
}

// Derived straight from the record, not taken from the keys the engine remembers, so tests have a
// second source to compare with.
ShareKeys ShareFixture::keysOf(const ShareRecord& record) {
  return ShareKeys(record.secret, record.salt, record.password, record.iterations);
}

void ShareFixture::stage(const ShareRecord& request, const SealedUpload& upload, bool done) {
  // The layout is inbox, request id, upload hex id, and in that folder meta plus the pieces named
  // 0, 1, 2 by index.
  const std::string folder = inbox() + "/" + request.id + "/" + upload.hexID;
  fs::create_directories(folder);
  std::ofstream(folder + "/meta", std::ios::binary)
      .write(reinterpret_cast<const char*>(upload.meta.data()),
             static_cast<std::streamsize>(upload.meta.size()));
  for (std::size_t i = 0; i < upload.pieces.size(); ++i) {
    std::ofstream(folder + "/" + std::to_string(i), std::ios::binary)
        .write(reinterpret_cast<const char*>(upload.pieces[i].data()),
               static_cast<std::streamsize>(upload.pieces[i].size()));
  }
  // The empty marker is written after everything else; passing false leaves an upload that looks
  // still on its way.
  if (done) std::ofstream(folder + "/done");
}

std::vector<std::string> ShareFixture::logLines() {
  std::lock_guard<std::mutex> guard(logLock_);
  return log_;
}

}  // namespace drive::share_test
