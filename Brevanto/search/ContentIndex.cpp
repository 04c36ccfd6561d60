#include "Brevanto/search/ContentIndex.h"

#include <unicode/brkiter.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <set>

#include "Brevanto/search/IndexFiles.h"
#include "Brevanto/search/LiteStore.h"
#include "Brevanto/search/WordTokenizer.h"
#include "Brevanto/search/WorkQueue.h"
#include "DriveCore/catalog/Catalog.h"
#include "DriveCore/platform/Preferences.h"

namespace brevanto::search {

namespace {

const char* const kSchema[] = {
    "PRAGMA journal_mode = WAL",
    // A cache that can be rebuilt: a power cut may lose the last rows, never the file.
    "PRAGMA synchronous = NORMAL",
    // Not unicode61 alone: it keeps a run of letters written without spaces (Chinese, Japanese,
    // Korean) as one token, so a word inside such a sentence is never found. The word tokenizer
    // wraps it and gives those runs as overlapping pairs of letters, the same for the text and
    // for the query, so that every word and every letter is found without a dictionary. ICU's
    // word breaks, the other way, index such text in half the room but cut a word inside a
    // sentence unlike the word alone: they missed one word in twelve and a third of single
    // letters. The tokenizer also gives a word a line end broke after a hyphen whole and by its
    // halves.
    "CREATE VIRTUAL TABLE IF NOT EXISTS body USING fts5(text, tokenize = 'textwords unicode61 "
    "remove_diacritics 2')",
    "CREATE TABLE IF NOT EXISTS seen(item INTEGER PRIMARY KEY, stamp TEXT NOT NULL, words "
    "INTEGER NOT NULL)"};

// Grapheme clusters of UTF-8 text; bytes when ICU cannot tell.
std::size_t perceivedLetters(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> letters(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !letters) return text.size();
  const icu::UnicodeString wide = icu::UnicodeString::fromUTF8(text);
  letters->setText(wide);
  std::size_t count = 0;
  for (letters->first(); letters->next() != icu::BreakIterator::DONE;) ++count;
  return count;
}

// The index's user_version: 1 once its text was folded (foldCompatibility()), 2 once its table
// uses the word tokenizer and its text keeps the words that line ends broke, 3 once its tokens
// fold the dotless i and the readers read every part of a document, every text encoding and
// scanned pages.
constexpr std::int64_t kWordsVersion = 3;

// Brings an index of an earlier version up to this one in one transaction; false (nothing
// changed) when a step fails. Every file is read again, as the older text lacks what the
// readers now keep (and a file they could not read then may hold words now); until then its
// row answers, its tokens made again by this version's tokenizer, so that queries and old
// rows fold alike.
bool upgrade(LiteStore& writer) {
  if (writer.count("PRAGMA user_version") >= kWordsVersion) return true;
  bool done = writer.run("BEGIN") && writer.run("UPDATE seen SET stamp = ''");
  auto made = writer.rows("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'body'");
  const bool words = !made.empty() && !made[0].empty() &&
                     LiteStore::text(made[0][0]).find(kWordTokenizer) != std::string::npos;
  if (done && !words) {
    done = writer.run("CREATE VIRTUAL TABLE body_words USING fts5(text, tokenize = '" +
                      std::string(kWordTokenizer) + " unicode61 remove_diacritics 2')") &&
           writer.run("INSERT INTO body_words(rowid, text) SELECT rowid, text FROM body") &&
           writer.run("DROP TABLE body") && writer.run("ALTER TABLE body_words RENAME TO body");
  } else if (done) {
    done = writer.run("INSERT INTO body(body) VALUES('rebuild')");
  }
  done = done && writer.run("PRAGMA user_version = " + std::to_string(kWordsVersion)) &&
         writer.run("COMMIT");
  if (!done) writer.run("ROLLBACK");
  return done;
}

// Whether the last letter of a query term ("..." with its quotes) is written without spaces:
// such a letter begins a token of its own only as the first of a pair, so the term must be a
// prefix term to find it.
bool endsUnspaced(const std::string& term) {
  if (term.size() < 3) return false;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(term.data());
  auto end = static_cast<std::int32_t>(term.size() - 1);
  UChar32 c;
  U8_PREV(bytes, 1, end, c);
  return c >= 0 && unspacedLetter(static_cast<char32_t>(c));
}

// Three files in a row that cannot be read end the pass: the drive is probably going away.
constexpr int kUnavailableInARow = 3;

std::int64_t sqlID(std::uint64_t id) { return static_cast<std::int64_t>(id); }

}  // namespace

ContentIndex::ContentIndex(Services services) : services_(std::move(services)) {
  if (!services_.mounted) services_.mounted = isMounted;
  if (!services_.read) services_.read = readText;
  work_ = std::make_unique<WorkQueue>(services_.clock);
}

ContentIndex::~ContentIndex() { work_.reset(); }

void ContentIndex::configure(Config config) {
  std::lock_guard<std::mutex> guard(lock_);
  config_ = std::move(config);
}

ContentIndex::Config ContentIndex::config() const {
  std::lock_guard<std::mutex> guard(lock_);
  return config_;
}

bool ContentIndex::wanted() const {
  if (services_.preferences == nullptr) return false;
  return services_.preferences->getBool("searchInsideFiles", false) ||
         services_.preferences->getBool("smartSuggestions", false);
}

void ContentIndex::update() {
  work_->post([this] { apply(); });
}

void ContentIndex::runNow() {
  work_->sync([this] { pass(true); });
}

void ContentIndex::reset() {
  work_->sync([this] { clear(); });
}

bool ContentIndex::timerRunning() const { return work_->hasTimer(); }

void ContentIndex::apply() {
  if (wanted()) {
    settled_ = false;
    if (work_->hasTimer()) {
      pass(false);
    } else {
      // The queue owns the timer and ends before this object goes, so `this` outlives it.
      work_->startTimer(std::chrono::seconds(2), std::chrono::seconds(90), [this] { pass(false); });
    }
  } else {
    work_->cancelTimer();
    clear();
  }
}

void ContentIndex::clear() {
  std::optional<std::string> file;
  {
    std::lock_guard<std::mutex> guard(lock_);
    reader_.reset();
    file = config_.file;
  }
  writer_.reset();
  if (file) removeDatabase(*file);
  lastStamp_.clear();
  if (services_.publish) services_.publish(InsideStatus{});
}

void ContentIndex::publish(std::int64_t waiting) {
  std::int64_t read = writer_ ? writer_->count("SELECT count(*) FROM seen WHERE words = 1") : 0;
  if (services_.publish) services_.publish(InsideStatus{read, waiting});
}

void ContentIndex::pass(bool force) {
  Config config = this->config();
  if (!(force || wanted()) || !config.catalogPath || !config.mount) return;
  if (!services_.mounted(*config.mount)) return;

  std::string stamp = catalogStamp(*config.catalogPath);
  if (settled_ && stamp == lastStamp_) return;

  if (!writer_) {
    if (!config.file) return;
    writer_ = LiteStore::open(*config.file);
    if (!writer_) return;
    for (const char* statement : kSchema) writer_->run(statement);
    upgrade(*writer_);
  }

  std::unique_ptr<drive::Catalog> catalog;
  try {
    catalog = std::make_unique<drive::Catalog>(*config.catalogPath, drive::Catalog::Mode::readOnly);
  } catch (const std::exception&) {
    return;
  }

  drive::Catalog::Filter filter;
  const auto& readable = readableExtensions();
  filter.extensions.assign(readable.begin(), readable.end());
  filter.maxBytes = kMaxBytes;
  CatalogWalk walk = walkCatalog(*catalog, filter, kPages, kPageRows);
  catalog.reset();

  if (config.only) {
    std::string prefix = *config.only + "/";
    std::erase_if(walk.rows, [&](const drive::Catalog::Hit& hit) {
      return hit.path.compare(0, prefix.size(), prefix) != 0;
    });
    walk.complete = false;
  }

  std::map<std::int64_t, std::string> seen;
  for (auto& row : writer_->rows("SELECT item, stamp FROM seen")) {
    if (row.size() == 2) seen[LiteStore::integer(row[0])] = LiteStore::text(row[1]);
  }
  std::vector<const drive::Catalog::Hit*> toRead;
  for (const auto& row : walk.rows) {
    auto found = seen.find(sqlID(row.item.id));
    if (found == seen.end() || found->second != itemStamp(row.item)) toRead.push_back(&row);
  }

  std::int64_t waiting = static_cast<std::int64_t>(toRead.size());
  publish(waiting);
  int unavailableInARow = 0;
  for (const auto* row : toRead) {
    if (!force && !wanted()) return;
    if (!services_.mounted(*config.mount)) return;
    const auto item = sqlID(row->item.id);
    TextResult result;
    if (plainTextExtensions().count(lowerExtension(row->path)) != 0 &&
        row->item.size > kMaxPlainBytes) {
      result = TextResult::nothing();
    } else {
      result = services_.read(*config.mount + "/" + row->path);
    }
    if (result.kind == TextResult::Kind::unavailable) {
      if (++unavailableInARow >= kUnavailableInARow) {
        publish(waiting);
        return;
      }
      continue;
    }
    unavailableInARow = 0;
    if (result.kind == TextResult::Kind::text) {
      writer_->run("BEGIN");
      writer_->run("DELETE FROM body WHERE rowid = ?", {item});
      writer_->run("INSERT INTO body(rowid, text) VALUES(?, ?)",
                   {item, foldCompatibility(result.text)});
      writer_->run("INSERT OR REPLACE INTO seen(item, stamp, words) VALUES(?, ?, 1)",
                   {item, itemStamp(row->item)});
      writer_->run("COMMIT");
    } else {
      writer_->run("DELETE FROM body WHERE rowid = ?", {item});
      writer_->run("INSERT OR REPLACE INTO seen(item, stamp, words) VALUES(?, ?, 0)",
                   {item, itemStamp(row->item)});
    }
    --waiting;
    if (waiting % 5 == 0) publish(waiting);
  }

  if (walk.complete) {
    std::set<std::int64_t> walked;
    for (const auto& row : walk.rows) walked.insert(sqlID(row.item.id));
    for (const auto& [item, stamp] : seen) {
      if (walked.count(item) != 0) continue;
      writer_->run("DELETE FROM body WHERE rowid = ?", {item});
      writer_->run("DELETE FROM seen WHERE item = ?", {item});
    }
  }
  publish(0);
  lastStamp_ = stamp;
  settled_ = true;
}

LiteStore* ContentIndex::readerLocked() {
  if (!reader_ && config_.file && ::access(config_.file->c_str(), F_OK) == 0) {
    reader_ = LiteStore::open(*config_.file);
  }
  return reader_.get();
}

std::vector<ContentIndex::Inside> ContentIndex::snippets(const std::vector<std::string>& words,
                                                         std::int64_t limit) {
  std::vector<std::string> terms;
  for (const auto& word : words) {
    if (auto term = matchTerm(word)) terms.push_back(std::move(*term));
  }
  if (terms.empty()) return {};
  std::string joined;
  bool unspaced = false;
  for (const auto& term : terms) {
    joined += term;
    unspaced = unspaced || endsUnspaced(term);
  }
  // Quotes included: one or two letters find nothing, three are the least. Letters are what a
  // person reads as one. Not in scripts written without spaces, where one or two letters are
  // most words (a Chinese word is two characters, often one).
  if (!unspaced && perceivedLetters(joined) <= 4) return {};
  for (auto& term : terms) {
    if (endsUnspaced(term)) term += "*";
  }
  if (terms.back().back() != '*') terms.back() += "*";
  std::string query;
  for (std::size_t i = 0; i < terms.size(); ++i) query += (i ? " " : "") + terms[i];

  std::lock_guard<std::mutex> guard(lock_);
  LiteStore* reader = readerLocked();
  if (reader == nullptr) return {};
  std::vector<Inside> hits;
  for (auto& row : reader->rows(
           "SELECT rowid, snippet(body, 0, '', '', '\u2026', 14) FROM body WHERE body MATCH ? "
           "ORDER BY rank LIMIT ?",
           {query, limit})) {
    if (row.size() != 2) continue;
    hits.push_back({static_cast<std::uint64_t>(LiteStore::integer(row[0])), LiteStore::text(row[1])});
  }
  return hits;
}

std::vector<std::int64_t> ContentIndex::matching(std::string_view text, std::int64_t limit) {
  std::vector<std::string> terms;
  for (const auto& word : keywords(text, 10)) {
    if (auto term = matchTerm(word)) terms.push_back(std::move(*term));
  }
  if (terms.size() < 3) return {};
  std::string query;
  for (std::size_t i = 0; i < terms.size(); ++i) query += (i ? " OR " : "") + terms[i];
  std::lock_guard<std::mutex> guard(lock_);
  LiteStore* reader = readerLocked();
  if (reader == nullptr) return {};
  std::vector<std::int64_t> ids;
  for (auto& row : reader->rows("SELECT rowid FROM body WHERE body MATCH ? ORDER BY rank LIMIT ?",
                                {query, limit})) {
    if (!row.empty()) ids.push_back(LiteStore::integer(row[0]));
  }
  return ids;
}

std::int64_t ContentIndex::countRead() {
  std::lock_guard<std::mutex> guard(lock_);
  LiteStore* reader = readerLocked();
  if (reader == nullptr) return 0;
  return reader->count("SELECT count(*) FROM seen WHERE words = 1");
}

}  // namespace brevanto::search
