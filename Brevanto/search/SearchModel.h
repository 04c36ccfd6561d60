// The model behind the search window: the text typed, the hits of the latest search and what
// the text was read as. Every change of the text starts a search at once on one serial search
// queue; a result is published only while its ticket is still the latest. With the on-device
// model allowed and available, a sentence of three or more words is also read by the model
// after a pause of 0.6 s and may replace the hits. The app has one (owned by the search
// panel); the renderer makes its own. Published state lives on the main thread: every member
// but the destructor is called there, and the work comes back through `post`.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Brevanto/search/SearchHits.h"
#include "Brevanto/search/Understanding.h"

namespace drive {
class Catalog;
class Preferences;
}  // namespace drive

namespace brevanto {
class LanguageModel;
}

namespace brevanto::search {

class WorkQueue;

class SearchModel {
 public:
  using Task = std::function<void()>;
  struct Services {
    drive::Preferences* preferences = nullptr;  // aiEnabled, searchInsideFiles
    ContentIndex* content = nullptr;
    PictureIndex* pictures = nullptr;
    LanguageModel* model = nullptr;  // none: nothing is read by a model
    const FileKinds* kinds = nullptr;
    std::string stateDir;  // catalog.sqlite lies in it
    // Runs a task on the main thread later; called from any thread.
    std::function<void(Task)> post;
    // Runs a task on the main thread after a pause; called on the main thread.
    std::function<void(std::chrono::milliseconds, Task)> after;
    std::function<drive::SearchQuery::Date()> now;  // default: the system clock
    std::function<drive::Calendar()> calendar;      // default: the user's
    // Called on the main thread after any published field changed.
    Task changed;
  };
  using Hit = SearchHit;
  using Section = std::pair<std::string, std::vector<Hit>>;

  static constexpr std::chrono::milliseconds kReadingPause{600};

  explicit SearchModel(Services services);
  // Waits for the search queue's running search; results still on their way are dropped.
  ~SearchModel();
  SearchModel(const SearchModel&) = delete;
  SearchModel& operator=(const SearchModel&) = delete;

  // Published.
  const std::string& query() const { return query_; }
  const std::vector<Hit>& hits() const { return hits_; }
  std::int64_t selection() const { return selection_; }
  const std::optional<Understanding>& understood() const { return understood_; }
  bool thinking() const { return thinking_; }
  bool visible() const { return visible_; }
  std::int64_t focusTick() const { return focusTick_; }
  std::uint64_t latest() const { return latest_; }

  // A text that differs from the present one starts a search.
  void setQuery(const std::string& text);
  void setSelection(std::int64_t index);
  void setVisible(bool visible);
  void raiseFocusTick();

  // Derived from the hits on each call.
  std::vector<Hit> pictures() const;
  std::optional<Hit> topHit() const;
  std::vector<Section> sections() const;
  std::vector<Hit> ordered() const;
  std::optional<Hit> selected() const;
  bool smart() const;
  std::string sectionOf(const Hit& hit) const;

  // Who hears of changes of the published fields (the window's adapter), in place of
  // Services::changed.
  void setObserver(Task changed) { services_.changed = std::move(changed); }
  const Services& services() const { return services_; }

  // The window always opens empty.
  void clear();
  // The renderer's synchronous search: the hits, and the word parse's reading, from a catalog
  // of its own; no model reading.
  void searchNow(const std::string& text);
  // The renderer's sample: shows exactly these hits for the text.
  void preset(const std::string& text, std::vector<Hit> hits);

 private:
  struct Life;
  struct Reading;
  struct Waiting;
  // The model's availability may have changed: a reading that waited for it is asked.
  void modelChanged();
  void search();
  void publish(std::uint64_t ticket, std::vector<Hit> result, const drive::SearchQuery& parsed,
               const std::string& text, std::shared_ptr<drive::Catalog> catalog);
  void ask(const std::string& text, const drive::SearchQuery& parsed, std::uint64_t ticket,
           std::shared_ptr<drive::Catalog> catalog);
  void cancelAsking();
  std::vector<Hit> collect(const std::string& text, const drive::SearchQuery& parsed,
                           drive::Catalog& catalog) const;
  drive::SearchQuery parse(const std::string& text) const;
  std::optional<Understanding> wordReading(const drive::SearchQuery& parsed) const;
  std::string catalogPath() const;
  void notify();

  Services services_;
  std::string query_;
  std::vector<Hit> hits_;
  std::int64_t selection_ = 0;
  std::optional<Understanding> understood_;
  bool thinking_ = false;
  bool visible_ = false;
  std::int64_t focusTick_ = 0;
  std::uint64_t latest_ = 0;
  std::shared_ptr<Reading> asking_;
  std::shared_ptr<Waiting> waiting_;
  int listening_ = 0;
  std::shared_ptr<drive::Catalog> catalog_;
  // Tells work that comes back later whether the model still exists.
  std::shared_ptr<Life> life_;
  // The model's readings wait here, so the main thread never does.
  std::unique_ptr<WorkQueue> readingQueue_;
  // Last, so that its thread ends first.
  std::unique_ptr<WorkQueue> queue_;
};

}  // namespace brevanto::search
