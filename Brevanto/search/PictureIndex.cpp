/*
 * Keeps a full-text index of the drive's pictures in step with the catalog and answers word
 * searches from it. A pass compares each catalog row's stamp with the one in pics, has look() read
 * the changed pictures whose bytes are here, and writes words and pics under the same item id.
 * Passes run as tasks on the queue, which use writer_, lastStamp_ and cloudOnly_ without a lock;
 * search() has its own connection, reader_, under lock_. A pass does nothing until start() has set
 * the paths. With the preference off, apply() ends in clear(), which removes the database.
 */
#include "Brevanto/search/PictureIndex.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <map>
#include <set>

#include "Brevanto/search/IndexFiles.h"
#include "Brevanto/search/LiteStore.h"
#include "Brevanto/search/PictureReader.h"
#include "Brevanto/search/TextReading.h"
#include "Brevanto/search/WorkQueue.h"
#include "DriveCore/catalog/Catalog.h"
#include "DriveCore/common/Hex.h"
#include "DriveCore/common/NameKey.h"
#include "DriveCore/platform/Preferences.h"

namespace brevanto::search {

namespace {

// Run in this order each time a writer is opened; IF NOT EXISTS lets an existing file keep its
// rows. WAL lets search() read while a pass writes. Nothing here ties the two tables together:
// pass() uses pics.item as the rowid of words.
const char* const kPictureSchema[] = {
    "PRAGMA journal_mode = WAL",
    // A cache that can be rebuilt: a power cut may lose the last rows, never the file.
    "PRAGMA synchronous = NORMAL",
    "CREATE VIRTUAL TABLE IF NOT EXISTS words USING fts5(text, tokenize = 'porter unicode61 "
    "remove_diacritics 2')",
    "CREATE TABLE IF NOT EXISTS pics(item INTEGER PRIMARY KEY, stamp TEXT NOT NULL, tags TEXT "
    "NOT NULL, print BLOB, score REAL NOT NULL, taken REAL NOT NULL, thumb BLOB)"};

// FTS5 wants every term of a query to match, so these words would hide pictures: of "photos of the
// beach" only "beach" is searched. Entries have to be lowercase, as search() compares normalized
// words.
const std::set<std::string> kNoise = {
    "picture", "pictures", "photo", "photos", "image", "images", "pic",  "pics", "shot", "shots",
    "from",    "the",      "of",    "a",      "an",    "at",     "in",   "on",   "with", "my",
    "me",      "and",      "some",  "show",   "find",  "taken",  "that", "this", "those"};

constexpr std::uint64_t kPiece = 1'048'576;

std::string joinedWith(const std::vector<std::string>& parts, const std::string& separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? separator : "") + parts[i];
  return out;
}

std::vector<std::string> splitTags(const std::string& text) {
  std::vector<std::string> tags;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) tags.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return tags;
}

// Piece files 0 to needed - 1 in one content folder of a chunk cache.
std::uint64_t piecesIn(const std::string& folder, std::uint64_t needed) {
  // A folder that cannot be opened sets error, which ends the loop with a count of 0 instead of an
  // exception.
  std::error_code error;
  std::uint64_t count = 0;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    std::string name = it->path().filename().string();
    std::uint64_t index = 0;
    // The whole name must be a number: "12" counts, "12.part" does not. An index past the last
    // needed piece is left out, so it cannot make up for a missing one.
    auto [ptr, ec] = std::from_chars(name.data(), name.data() + name.size(), index);
    if (ec == std::errc() && ptr == name.data() + name.size() && index < needed) ++count;
  }
  return count;
}

std::string firstCodePoints(const std::string& text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Cuts only in front of a byte that starts a character, never inside one. With "né!" and a
    // count of 2, the third start is at byte 3, so "né" comes back.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (seen == count) return text.substr(0, i);
      ++seen;
    }
  }
  return text;
}

}  // namespace

PictureIndex::PictureIndex(Services services) : services_(std::move(services)) {
  if (!services_.mounted) services_.mounted = isMounted;
  work_ = std::make_unique<WorkQueue>(services_.clock);
}

// Queued tasks hold a bare this, so the queue goes while the members they use still exist.
PictureIndex::~PictureIndex() { work_.reset(); }

bool PictureIndex::wanted() const {
  return services_.preferences != nullptr && services_.preferences->getBool("aiPictures", false);
}

bool PictureIndex::timerRunning() const { return work_->hasTimer(); }

void PictureIndex::start(const std::string& stateDir, const std::optional<std::string>& file,
                         const std::string& mount) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    std::filesystem::path state(stateDir);
    file_ = file ? *file : (state.parent_path() / "pictures.sqlite").string();
    catalogPath_ = (state / "catalog.sqlite").string();
    stateDir_ = stateDir;
    mount_ = mount;
  }
  update();
}

void PictureIndex::update() {
  work_->post([this] { apply(); });
}

// force passes over the preference only: an absent mount or an unchanged stamp still ends the pass
// early.
void PictureIndex::runNow(bool force) {
  work_->sync([this, force] { pass(force); });
}

void PictureIndex::apply() {
  if (wanted()) {
    lastStamp_.clear();
    if (work_->hasTimer()) {
      pass(false);
    } else {
      work_->startTimer(std::chrono::seconds(3), std::chrono::seconds(120), [this] { pass(false); });
    }
  } else {
    work_->cancelTimer();
    clear();
  }
}

void PictureIndex::clear() {
  std::optional<std::string> file;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Dropped under the lock, which search() holds for the whole of its query, so no query is
    // running on it.
    reader_.reset();
    file = file_;
  }
  // Both connections are closed before the file is removed. file_ stays set, so a later pass can
  // open a new one and run the schema again.
  writer_.reset();
  if (file) removeDatabase(*file);
  lastStamp_.clear();
  // cloudOnly keeps its value: the settings window still says what waits in the cloud.
  if (services_.publish) services_.publish(PictureStatus{0, 0, cloudOnly_});
}

void PictureIndex::publish(std::int64_t waiting, std::int64_t cloudOnly) {
  std::int64_t seen = writer_ ? writer_->count("SELECT count(*) FROM pics") : 0;
  cloudOnly_ = cloudOnly;
  if (services_.publish) services_.publish(PictureStatus{seen, waiting, cloudOnly});
}

bool PictureIndex::available(const drive::ItemRecord& item, const std::string& stateDir) {
  if (item.state != drive::ItemState::clean) return true;
  if (!item.contentID || item.size == 0) return false;
  // Rounded up: 2,500,000 bytes need 3 pieces, the files 0, 1 and 2, and one folder has to hold
  // them all.
  const std::uint64_t needed = (item.size + kPiece - 1) / kPiece;
  const std::string hex = drive::hexString(*item.contentID);
  // Files kept on this computer have their pieces in "kept", the rest in "cache".
  for (const char* cache : {"cache", "kept"}) {
    if (piecesIn(stateDir + "/" + cache + "/" + hex, needed) >= needed) return true;
  }
  return false;
}

void PictureIndex::pass(bool force) {
  // Copies, so that lock_ is not held through a long pass and search() can go on.
  std::optional<std::string> catalogPath, mount, stateDir, file;
  {
    std::lock_guard<std::mutex> guard(lock_);
    catalogPath = catalogPath_;
    mount = mount_;
    stateDir = stateDir_;
    file = file_;
  }
  if (!(force || wanted()) || !catalogPath || !mount || !stateDir) return;
  if (!services_.mounted(*mount)) return;
  // The cache folders count too: pieces that arrive can make a picture readable without any change
  // to the catalog.
  std::string stamp = catalogStamp(*catalogPath) + "/" + fileStamp(*stateDir + "/cache") + "/" +
                      fileStamp(*stateDir + "/kept");
  if (stamp == lastStamp_) return;
  if (!writer_) {
    if (!file) return;
    writer_ = LiteStore::open(*file);
    if (!writer_) return;
    for (const char* statement : kPictureSchema) writer_->run(statement);
  }
  std::unique_ptr<drive::Catalog> catalog;
  try {
    catalog = std::make_unique<drive::Catalog>(*catalogPath, drive::Catalog::Mode::readOnly);
  } catch (const std::exception&) {
    // lastStamp_ keeps its old value here and on the early returns below, so the next pass tries
    // again.
    return;
  }
  drive::Catalog::Filter filter;
  const auto& pictures = pictureExtensions();
  filter.extensions.assign(pictures.begin(), pictures.end());
  filter.maxBytes = kMaxBytes;
  CatalogWalk walk = walkCatalog(*catalog, filter, kPages);
  catalog.reset();
  const std::string shared = kSharedFolderName;
  // The slash spares a neighbour whose name merely begins the same. Rows already indexed for what
  // is dropped here are deleted at the end of a complete walk.
  std::erase_if(walk.rows, [&](const drive::Catalog::Hit& hit) {
    return hit.path == shared || hit.path.rfind(shared + "/", 0) == 0;
  });

  std::map<std::int64_t, std::string> seen;
  for (auto& row : writer_->rows("SELECT item, stamp FROM pics")) {
    if (row.size() == 2) seen[LiteStore::integer(row[0])] = LiteStore::text(row[1]);
  }
  // Points into walk.rows, which must not change from here on.
  std::vector<const drive::Catalog::Hit*> toLook;
  std::int64_t cloudOnly = 0;
  for (const auto& row : walk.rows) {
    auto found = seen.find(static_cast<std::int64_t>(row.item.id));
    if (found != seen.end() && found->second == itemStamp(row.item)) continue;
    if (available(row.item, *stateDir)) {
      toLook.push_back(&row);
    } else {
      // Its old row, if it has one, stays searchable: the item is still among the walked ones, so
      // the clean-up below passes it by.
      ++cloudOnly;
    }
  }
  std::int64_t waiting = static_cast<std::int64_t>(toLook.size());
  publish(waiting, cloudOnly);
  // Three failures in a row end the pass, as with no reader set; single bad files are skipped.
  // Miss, miss, found, miss counts 1, 2, 0, 1 and goes on.
  int missedInARow = 0;
  for (const auto* row : toLook) {
    if (!force && !wanted()) return;
    if (!services_.mounted(*mount)) return;
    auto found = look(*mount + "/" + row->path, static_cast<double>(row->item.birthTime) / 1e9);
    if (!found) {
      if (++missedInARow >= 3) {
        publish(waiting, cloudOnly);
        return;
      }
      continue;
    }
    missedInARow = 0;
    const auto item = static_cast<std::int64_t>(row->item.id);
    std::vector<std::string> words = found->tags;
    words.push_back(found->text);
    // One transaction keeps a picture's words and its pics row in step. The old words row goes
    // first, as its rowid is used again.
    writer_->run("BEGIN");
    writer_->run("DELETE FROM words WHERE rowid = ?", {item});
    writer_->run("INSERT INTO words(rowid, text) VALUES(?, ?)", {item, joinedWith(words, " ")});
    LiteStore::Value thumb = nullptr;
    if (found->thumb) thumb = *found->thumb;
    writer_->run(
        "INSERT OR REPLACE INTO pics(item, stamp, tags, print, score, taken, thumb) VALUES(?, ?, "
        "?, ?, ?, ?, ?)",
        {item, itemStamp(row->item), joinedWith(found->tags, ","), nullptr, 0.0, found->taken,
         thumb});
    writer_->run("COMMIT");
    --waiting;
    if (waiting % 5 == 0) publish(waiting, cloudOnly);
  }
  // A walk cut short says nothing about the pictures it did not reach, so only a complete one may
  // delete rows.
  if (walk.complete) {
    std::set<std::int64_t> walked;
    for (const auto& row : walk.rows) walked.insert(static_cast<std::int64_t>(row.item.id));
    for (const auto& [item, itemStamp] : seen) {
      if (walked.count(item) != 0) continue;
      writer_->run("DELETE FROM words WHERE rowid = ?", {item});
      writer_->run("DELETE FROM pics WHERE item = ?", {item});
    }
  }
  publish(0, cloudOnly);
  // The stamp was taken before the walk, so a change made during the pass can still show as a new
  // stamp next time.
  lastStamp_ = stamp;
}

std::optional<PictureIndex::Look> PictureIndex::look(const std::string& path,
                                                     double fallbackTaken) {
  if (!services_.reader) return std::nullopt;
  auto picture = services_.reader->read(path);
  if (!picture) return std::nullopt;
  Look look;
  look.taken = picture->taken.value_or(fallbackTaken);
  for (const auto& label : picture->labels) {
    // The limit counts kept tags, so labels under 0.3 use up no place.
    if (look.tags.size() >= 8) break;
    if (label.confidence < 0.3) continue;
    std::string tag = label.text;
    std::replace(tag.begin(), tag.end(), '_', ' ');
    look.tags.push_back(std::move(tag));
  }
  std::vector<std::string> lines;
  for (const auto& line : picture->lines) {
    if (line.confidence >= 0.4) lines.push_back(line.text);
  }
  look.text = firstCodePoints(joinedWith(lines, " "), 600);
  look.thumb = picture->thumb;
  return look;
}

std::vector<PictureIndex::Picture> PictureIndex::search(std::string_view query,
                                                        std::int64_t limit) {
  if (!wanted()) return {};
  std::vector<std::string> kept;
  for (auto& word : letterNumberWords(drive::normalizedLowercase(query))) {
    std::size_t length = 0;
    for (unsigned char c : word) length += (c & 0xC0) != 0x80;
    if (kNoise.count(word) == 0 && length > 2) kept.push_back(std::move(word));
  }
  if (kept.empty()) return {};
  std::vector<std::string> terms;
  // Quotes make FTS5 take the word as plain text, and the star matches beginnings: "car"* also
  // finds "carpet".
  for (const auto& word : kept) terms.push_back("\"" + word + "\"*");
  std::lock_guard<std::mutex> guard(lock_);
  if (!reader_ && file_ && ::access(file_->c_str(), F_OK) == 0) reader_ = LiteStore::open(*file_);
  if (!reader_) return {};
  std::vector<Picture> hits;
  for (auto& row : reader_->rows(
           "SELECT p.item, p.tags, p.thumb FROM words w JOIN pics p ON p.item = w.rowid WHERE "
           "words MATCH ? ORDER BY w.rank LIMIT ?",
           {joinedWith(terms, " "), limit})) {
    if (row.size() != 3) continue;
    Picture hit;
    hit.id = static_cast<std::uint64_t>(LiteStore::integer(row[0]));
    std::vector<std::string> stored = splitTags(LiteStore::text(row[1]));
    for (const auto& tag : stored) {
      std::string lower = drive::normalizedLowercase(tag);
      for (const auto& word : kept) {
        if (lower.find(word) != std::string::npos) {
          hit.tags.push_back(tag);
          break;
        }
      }
    }
    // The match came from the text in the picture, or from stemming: "dogs" finds the tag "dog"
    // but is not contained in it. The first two tags then stand in.
    if (hit.tags.empty()) {
      hit.tags.assign(stored.begin(), stored.begin() + std::min<std::size_t>(2, stored.size()));
    }
    hit.thumb = LiteStore::blob(row[2]);
    hits.push_back(std::move(hit));
  }
  return hits;
}

}  // namespace brevanto::search
