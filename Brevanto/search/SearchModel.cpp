/*
 * Turns typed text into hits in two stages. A change of the text takes a new ticket and sends the
 * word search to the search queue; the result is posted back to the main thread, where the model
 * may be asked for a second reading after a pause. A model answer that differs from the word parse
 * goes through the search queue again and replaces the hits. Steps that come back later check that
 * the object still exists and that their ticket is still the latest, so a slow result can't
 * overwrite a newer one.
 */
#include "Brevanto/search/SearchModel.h"

#include <filesystem>

#include "Brevanto/platform/LanguageModel.h"
#include "Brevanto/search/WorkQueue.h"
#include "DriveCore/catalog/Catalog.h"
#include "DriveCore/platform/CancellationToken.h"
#include "DriveCore/platform/Preferences.h"

namespace brevanto::search {

namespace {

// Strips spaces and tabs at both ends but no other white space. A text of nothing else gives an
// empty string, which search() treats as no query.
std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Counts the runs between spaces, so doubled spaces add nothing. A tab doesn't separate: two words
// joined by one count as a single word towards the three that ask() wants.
std::size_t wordCount(const std::string& text) {
  std::size_t count = 0;
  bool inWord = false;
  for (char c : text) {
    if (c == ' ') {
      inWord = false;
    } else if (!inWord) {
      inWord = true;
      ++count;
    }
  }
  return count;
}

// Without the platform's kinds every file is "Other".
class NoKinds : public FileKinds {
 public:
  std::string section(const std::string&) const override { return "Other"; }
  std::string description(const std::string&) const override { return {}; }
};

}  // namespace

// Tasks hold this weakly and lock it before they touch the model. Once the destructor has let it
// go the lock fails and the task ends without effect.
struct SearchModel::Life {
  SearchModel* model;
};

// One model reading; only the main thread touches it.
struct SearchModel::Reading {
  bool cancelled = false;
  // The model's work for it ends when it is cancelled (only this is shared with the queue).
  std::shared_ptr<drive::CancellationToken> token = std::make_shared<drive::CancellationToken>();
};

// A reading that waits for the model to get ready.
struct SearchModel::Waiting {
  std::string text;
  drive::SearchQuery parsed;
  std::uint64_t ticket = 0;
  // Shared, so that the catalog the word search used stays open for the model's re-find.
  std::shared_ptr<drive::Catalog> catalog;
};

SearchModel::SearchModel(Services services)
    : services_(std::move(services)),
      life_(std::make_shared<Life>(Life{this})),
      readingQueue_(std::make_unique<WorkQueue>(drive::Clock::system())),
      queue_(std::make_unique<WorkQueue>(drive::Clock::system())) {
  // parse() calls both functions without a check, so they need a value before the first search.
  if (!services_.now) services_.now = [] { return std::chrono::system_clock::now(); };
  if (!services_.calendar) services_.calendar = [] { return drive::Calendar::current(); };
  if (services_.kinds == nullptr) {
    // Static because services_.kinds is a bare pointer and must stay valid as long as the model
    // does.
    static const NoKinds none;
    services_.kinds = &none;
  }
  // A sentence that came while the model was getting ready is read once it is.
  if (services_.model != nullptr && services_.post) {
    std::weak_ptr<Life> life = life_;
    auto post = services_.post;
    // The callback holds a weak reference and its own copy of post, so it touches nothing of the
    // model before the posted task runs on the main thread.
    listening_ = services_.model->listen([life, post] {
      post([life] {
        if (auto alive = life.lock()) alive->model->modelChanged();
      });
    });
  }
}

SearchModel::~SearchModel() {
  // A non-zero value is set only where services_.model was checked, so the pointer needs no second
  // check here.
  if (listening_ != 0) services_.model->stopListening(listening_);
  cancelAsking();
  // Work still queued on the main thread finds the model gone.
  life_.reset();
  // A running search reads services_ through a bare this, so the queue has to end while the
  // members still exist.
  queue_.reset();
  readingQueue_.reset();
}

void SearchModel::notify() {
  if (services_.changed) services_.changed();
}

void SearchModel::setQuery(const std::string& text) {
  if (text == query_) return;
  query_ = text;
  search();
}

void SearchModel::setSelection(std::int64_t index) {
  if (index == selection_) return;
  selection_ = index;
  notify();
}

void SearchModel::setVisible(bool visible) {
  if (visible == visible_) return;
  visible_ = visible;
  notify();
}

void SearchModel::raiseFocusTick() {
  ++focusTick_;
  notify();
}

std::string SearchModel::catalogPath() const {
  // No state folder: no drive, so no catalog (never one in the working folder).
  if (services_.stateDir.empty()) return {};
  return (std::filesystem::path(services_.stateDir) / "catalog.sqlite").string();
}

drive::SearchQuery SearchModel::parse(const std::string& text) const {
  return drive::SearchQuery::parse(text, services_.now(), services_.calendar());
}

// A parse without shape gives no reading. The false marks a reading made from the words; ask()
// passes true for the model's.
std::optional<Understanding> SearchModel::wordReading(const drive::SearchQuery& parsed) const {
  if (!parsed.hasShape()) return std::nullopt;
  return Understanding(parsed, false, DateWords(services_.calendar()));
}

// Stops a reading at whatever stage it has reached: the flag ends the main-thread steps still to
// come, the token reaches the work on the reading queue, and dropping waiting_ forgets a sentence
// held for the model.
void SearchModel::cancelAsking() {
  if (asking_) {
    asking_->cancelled = true;
    asking_->token->cancel();
  }
  waiting_.reset();
}

void SearchModel::modelChanged() {
  if (!waiting_ || waiting_->ticket != latest_) return;
  // Moved out before the call, because ask() begins with cancelAsking(), which would destroy the
  // strings and the parse it was given by reference.
  const Waiting waiting = std::move(*waiting_);
  waiting_.reset();
  ask(waiting.text, waiting.parsed, waiting.ticket, waiting.catalog);
}

// Each source is given the hits found so far, and its own go behind them, so catalog hits come
// first and pictures last. Runs on the search queue, and on the calling thread in searchNow().
std::vector<SearchHit> SearchModel::collect(const std::string& text,
                                            const drive::SearchQuery& parsed,
                                            drive::Catalog& catalog) const {
  const SearchSources sources{services_.preferences, services_.content, services_.pictures};
  std::vector<SearchHit> hits = catalogHits(text, parsed, catalog);
  std::vector<SearchHit> inside = insideHits(text, parsed, catalog, hits, sources);
  hits.insert(hits.end(), inside.begin(), inside.end());
  std::vector<SearchHit> pictures = pictureHits(text, catalog, hits, sources);
  hits.insert(hits.end(), pictures.begin(), pictures.end());
  return hits;
}

void SearchModel::search() {
  // Taken before anything else, so that emptying the field also outdates a search still running.
  const std::uint64_t ticket = ++latest_;
  const std::string path = catalogPath();
  std::error_code error;
  if (!catalog_ && std::filesystem::exists(path, error)) {
    try {
      catalog_ = std::make_shared<drive::Catalog>(path, drive::Catalog::Mode::readOnly);
    } catch (const std::exception&) {
      // The next search tries again.
    }
  }
  // The old hits stay up until publish() replaces them; only an empty text or a lacking catalog
  // clears them at once.
  if (catalog_ && !trimmed(query_).empty()) {
    cancelAsking();
    thinking_ = false;
    drive::SearchQuery parsed = parse(query_);
    std::weak_ptr<Life> life = life_;
    // The search may use this because the destructor ends the queue first. The task posted back
    // can run later than that, so it goes through the weak reference.
    queue_->post([this, life, text = query_, parsed, catalog = catalog_, ticket] {
      std::vector<SearchHit> result = collect(text, parsed, *catalog);
      services_.post([life, ticket, result = std::move(result), parsed, text, catalog]() mutable {
        if (auto alive = life.lock())
          alive->model->publish(ticket, std::move(result), parsed, text, catalog);
      });
    });
    notify();
    return;
  }
  hits_.clear();
  selection_ = 0;
  understood_.reset();
  thinking_ = false;
  cancelAsking();
  notify();
}

void SearchModel::publish(std::uint64_t ticket, std::vector<Hit> result,
                          const drive::SearchQuery& parsed, const std::string& text,
                          std::shared_ptr<drive::Catalog> catalog) {
  if (ticket != latest_) return;
  hits_ = std::move(result);
  selection_ = 0;
  understood_ = wordReading(parsed);
  // Has to follow the change of hits_, since ask() looks at whether the word search found
  // anything.
  ask(trimmed(text), parsed, ticket, std::move(catalog));
  notify();
}

// Decides whether the model should read the sentence, and starts or parks that reading. When the
// model becomes ready, modelChanged() calls it again with the same ticket, and all the checks are
// made anew.
void SearchModel::ask(const std::string& text, const drive::SearchQuery& parsed,
                      std::uint64_t ticket, std::shared_ptr<drive::Catalog> catalog) {
  cancelAsking();
  thinking_ = false;
  const std::size_t words = wordCount(text);
  if (services_.preferences == nullptr || !services_.preferences->getBool("aiEnabled", false))
    return;
  if (services_.model == nullptr) return;
  bool loading = false;
  if (modelUnavailableReason(*services_.model)) {
    // A model that is still getting ready is the one unavailable state worth waiting for; the
    // others end here.
    loading = services_.model->availability() == ModelAvailability::modelNotReady;
    if (!loading) return;
  }
  if (words < 3) return;
  bool read;
  // The model is asked where the words leave something open. Without a kind, a time or a size is
  // enough; with neither, 5 hits mean no reading and 0 hits mean one. With a kind, a time as well
  // settles it and the model isn't asked.
  if (!parsed.kind)
    read = parsed.hasTime() || parsed.size ? true : hits_.empty();
  else
    read = !parsed.hasTime();
  if (!read || !services_.after) return;
  if (loading) {
    waiting_ = std::make_shared<Waiting>(Waiting{text, parsed, ticket, catalog});
    return;
  }

  auto reading = std::make_shared<Reading>();
  asking_ = reading;
  std::weak_ptr<Life> life = life_;
  // Typing on during the pause cancels this reading through search(), so the model is spared
  // half-typed sentences and thinking_ isn't raised for them.
  services_.after(kReadingPause, [life, reading, text, parsed, ticket, catalog] {
    auto alive = life.lock();
    if (!alive || reading->cancelled) return;
    SearchModel& self = *alive->model;
    if (ticket != self.latest_) return;
    self.thinking_ = true;
    self.notify();
    LanguageModel* model = self.services_.model;
    // Read here on the main thread and passed by value, so the work on the reading queue calls
    // neither function.
    const auto now = self.services_.now();
    const drive::Calendar calendar = self.services_.calendar();
    auto post = self.services_.post;
    self.readingQueue_->post([=, token = reading->token] {
      std::optional<drive::SearchQuery> answer;
      drive::CancellationToken::Scope scope(token);
      try {
        answer = Understanding::read(text, parsed, now, *model, calendar);
      } catch (const std::exception&) {
        // A reading that fails is no reading: the word search's results stay.
      }
      post([=] {
        auto alive = life.lock();
        if (!alive || reading->cancelled) return;
        SearchModel& self = *alive->model;
        if (ticket != self.latest_) return;
        self.thinking_ = false;
        // An answer equal to the word parse, or one without shape, leaves the present hits and
        // reading as they are.
        if (answer && !(*answer == parsed) && answer->hasShape()) {
          self.queue_->post([=] {
            std::vector<SearchHit> hits = refind(*answer, *catalog);
            post([=] {
              auto alive = life.lock();
              if (!alive || reading->cancelled) return;
              SearchModel& self = *alive->model;
              if (ticket != self.latest_) return;
              self.hits_ = hits;
              self.selection_ = 0;
              self.understood_ = Understanding(*answer, true, DateWords(calendar));
              self.notify();
            });
          });
        }
        // Reports the end of thinking at once; re-found hits follow with a notify of their own.
        self.notify();
      });
    });
  });
}

void SearchModel::clear() {
  // Does nothing when the text is already empty, so the fields are also reset by hand below, for
  // instance after preset() with an empty text.
  setQuery("");
  hits_.clear();
  selection_ = 0;
  understood_.reset();
  thinking_ = false;
  cancelAsking();
  notify();
}

void SearchModel::searchNow(const std::string& text) {
  setQuery(text);
  // Waits until the search that setQuery() queued has run, so the two don't overlap.
  queue_->sync([] {});
  // A render never makes a catalog where there is none.
  std::error_code error;
  if (!std::filesystem::exists(catalogPath(), error)) return;
  std::unique_ptr<drive::Catalog> catalog;
  try {
    catalog = std::make_unique<drive::Catalog>(catalogPath(), drive::Catalog::Mode::readOnly);
  } catch (const std::exception&) {
    return;
  }
  const drive::SearchQuery parsed = parse(text);
  hits_ = collect(text, parsed, *catalog);
  understood_ = wordReading(parsed);
  // Outdates the result which that queued search has posted, so it can't replace these hits later.
  ++latest_;
  notify();
}

void SearchModel::preset(const std::string& text, std::vector<Hit> hits) {
  setQuery(text);
  // Drops the search that setQuery() may just have started; its result would replace the given
  // hits.
  ++latest_;
  hits_ = std::move(hits);
  selection_ = 0;
  notify();
}

std::vector<SearchHit> SearchModel::pictures() const {
  std::vector<SearchHit> out;
  for (const auto& hit : hits_)
    if (hit.isPicture()) out.push_back(hit);
  return out;
}

std::optional<SearchHit> SearchModel::topHit() const {
  for (const auto& hit : hits_)
    if (!hit.isPicture()) return hit;
  return std::nullopt;
}

std::string SearchModel::sectionOf(const Hit& hit) const {
  return sectionTitle(hit, *services_.kinds);
}

// Groups the hits that are neither pictures nor the top hit, in the fixed order of the titles and
// leaving out empty sections. A hit whose title isn't in the table appears in no section.
std::vector<SearchModel::Section> SearchModel::sections() const {
  static const char* const titles[] = {"Folders", "Documents", "Images",   "Video",       "Audio",
                                       "Code",    "Archives",  "Other",    "Inside Files"};
  std::vector<std::pair<SearchHit, std::string>> listed;
  bool first = true;
  for (const auto& hit : hits_) {
    if (hit.isPicture()) continue;
    if (first) {  // the top hit is never repeated in a section
      first = false;
      continue;
    }
    listed.emplace_back(hit, sectionOf(hit));
  }
  std::vector<Section> out;
  for (const char* title : titles) {
    Section section{title, {}};
    for (const auto& [hit, in] : listed)
      if (in == title) section.second.push_back(hit);
    if (!section.second.empty()) out.push_back(std::move(section));
  }
  return out;
}

// The order that selection_ counts in. Stored hits of document A, picture P, document C and folder
// B give P, A, B, C, so selection 1 is A.
std::vector<SearchHit> SearchModel::ordered() const {
  std::vector<SearchHit> out = pictures();
  if (auto top = topHit()) out.push_back(*top);
  for (const auto& section : sections())
    out.insert(out.end(), section.second.begin(), section.second.end());
  return out;
}

std::optional<SearchHit> SearchModel::selected() const {
  const auto all = ordered();
  // setSelection() takes any number, so an index outside the list is caught here and means nothing
  // is selected.
  if (selection_ < 0 || selection_ >= static_cast<std::int64_t>(all.size())) return std::nullopt;
  return all[static_cast<std::size_t>(selection_)];
}

bool SearchModel::smart() const {
  if (thinking_) return true;
  if (understood_ && !understood_->chips.empty()) return true;
  for (const auto& hit : hits_)
    if (hit.isPicture()) return true;
  return false;
}

}  // namespace brevanto::search
