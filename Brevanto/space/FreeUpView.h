// The free-up section's decisions, in plain C++: which page shows, every text, size, mark,
// enabled state and list of the section's views, computed afresh from the SpaceModel each time
// `face()` is asked, and the actions of those views. The QML adapter turns the face into QML
// values and calls the actions; tests drive both without a display. Main thread only; the
// model and the apps port must outlive the view.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Brevanto/space/SpaceModel.h"

namespace brevanto {

// ---- Faces of the disk categories

const char* categoryTitle(drive::DiskCategory category);
const char* categorySymbol(drive::DiskCategory category);
const char* categoryColour(drive::DiskCategory category);  // "#RRGGBB", the same in both looks

// The bar's accessibility text: each category's title and size, then the free size.
std::string diskBarSummary(const drive::DiskReport& report);

// ---- Small texts

// "just now" below two minutes (a future date included), else the relative wording.
std::string agoText(drive::SpaceDate date, drive::SpaceDate now);
// An item's folder relative to the home ("~" for the home itself), " / " between names.
std::optional<std::string> itemPlace(const std::string& path, const std::string& home);
// A path without the home's part when it lies in the home, " / " between names.
std::string shortPath(const std::string& path, const std::string& home);
// "about a minute" or "about N minutes" at 40 MB/s.
std::string minutesText(std::uint64_t bytes);
std::string lastOpenedText(drive::SpaceDate date, drive::SpaceDate now);
std::string dayAndMonth(drive::SpaceDate date);  // "3 March"
// 1234 -> "1,234".
std::string groupedNumber(std::uint64_t value);
std::string outcomeText(const drive::SpaceGroup& group, const std::string& appName);
enum class Mark { on, off, mixed };
Mark groupMark(const drive::SpaceGroup& group, const std::set<std::string>& excluded);
const char* rawValue(Mark mark);

// ---- Duplicates and suggestions

struct Twins {
  std::string kept;
  std::vector<drive::SpaceItem> copies;
};
// One set per copy that stays, largest first (stable).
std::vector<Twins> twinsSets(const drive::SpaceGroup& group);

struct Suggestion {
  drive::SpaceGroup group;
  drive::SpaceItem item;
};
// The at most six largest items of the report's `keep` groups.
std::vector<Suggestion> cloudSuggestions(const SpaceModel& model);
std::string suggestionDetail(const Suggestion& suggestion, drive::SpaceDate now);

// The ticked bytes of one treatment, limited by `only` and the model's `onlyItems`.
std::uint64_t confirmBytes(const SpaceModel& model, const std::optional<std::set<std::string>>& only,
                           drive::SpaceAction action);

// ---- The apps section's world: offloading apps and the app-data backup

// What the apps section reads of the app offloading and app-data backup controllers and what
// it asks of them. The app's controllers come with app offloading; the shots use a sample.
class AppsSectionPort {
 public:
  struct OffloadedApp {
    std::string path;  // where the app was; its stand-in lies there now
    std::string name;
    std::uint64_t bytes = 0;
    drive::SpaceDate offloadedAt;
  };
  struct Backup {
    bool enabled = false;
    std::optional<int> apps;  // the latest backup's number of apps; none before the first
    std::optional<drive::SpaceDate> at;
  };
  virtual ~AppsSectionPort() = default;
  virtual std::vector<OffloadedApp> offloaded() const = 0;
  // The step under way per app path, and the failure text per app path, of the current run.
  virtual std::map<std::string, std::string> doing() const = 0;
  virtual std::map<std::string, std::string> failed() const = 0;
  virtual std::optional<std::string> problem() const = 0;
  virtual bool returning() const = 0;  // an app is being brought back
  virtual bool working() const = 0;    // an offload run is under way
  virtual Backup backup() const = 0;
  virtual void refresh() = 0;
  virtual void offload(const std::vector<drive::SpaceItem>& apps) = 0;
  virtual void stop() = 0;
  virtual void bringBack(const std::string& path) = 0;
};

// Fixed content for the shots: two apps offloaded, backups on; its actions do nothing.
class SampleApps : public AppsSectionPort {
 public:
  explicit SampleApps(drive::SpaceDate now);
  std::vector<OffloadedApp> offloaded() const override { return offloaded_; }
  std::map<std::string, std::string> doing() const override { return {}; }
  std::map<std::string, std::string> failed() const override { return {}; }
  std::optional<std::string> problem() const override { return std::nullopt; }
  bool returning() const override { return false; }
  bool working() const override { return false; }
  Backup backup() const override { return backup_; }
  void refresh() override {}
  void offload(const std::vector<drive::SpaceItem>&) override {}
  void stop() override {}
  void bringBack(const std::string&) override {}

 private:
  std::vector<OffloadedApp> offloaded_;
  Backup backup_;
};

// ---- The section

class FreeUpView {
 public:
  struct Links {
    std::string appName = "Brevanto";
    std::string home;
    std::function<drive::SpaceDate()> now;
    std::function<bool()> mounted;
    std::function<std::string()> volumeName;
    // The full-access guide and the relaunch after it: Linux has no gate, so nothing calls them.
    std::function<void()> offerGuideOnce;
    std::function<void()> showGuide;
    std::function<bool()> askedAccess;
    std::function<void()> relaunch;
    std::function<void(const std::string&)> reveal;       // shows one item in the file manager
    std::function<void()> openBackupSettings;             // the settings on their backup tab
    AppsSectionPort* apps = nullptr;                      // none: the apps page lists nothing
  };

  FreeUpView(SpaceModel& model, Links links, std::optional<drive::DiskCategory> page = std::nullopt,
             bool twins = false);

  // Everything the section draws, as the QML reads it.
  nlohmann::json face() const;

  // Navigation.
  void show(std::optional<drive::DiskCategory> page, bool twins);
  void open(drive::DiskCategory category) { show(category, false); }
  void openTwins(drive::DiskCategory category) { show(category, true); }
  void back() { show(twins_ ? page_ : std::nullopt, false); }
  void confirm(std::optional<std::set<std::string>> only, std::optional<std::set<std::string>> items);
  void freeCategory(drive::DiskCategory category);
  void freeDuplicates() { confirm(std::set<std::string>{"duplicates"}, std::nullopt); }
  void freeSuggestions();
  void appeared();
  // The section made again (it came back on screen): the first page, no sheet.
  void reset();
  void scanAgain() { model_.scan(); }
  void stop() { model_.stop(); }

  // The confirmation sheet's two buttons.
  void cancelConfirm();
  void confirmFree();

  // Ticks of the model's items.
  void chooseItem(const std::string& path, bool on);
  void chooseGroup(const std::string& id, bool on);
  void showAll(const std::string& groupId) { all_.insert(groupId); }
  void showMoreTwins() { shown_ += 40; }
  void reveal(const std::string& path) const;

  // The apps section's own ticks and buttons.
  void appsAppeared();
  void tickApp(const std::string& path, bool on);
  void pressOffload();  // asks (the offload sheet); Stop while a run works
  void cancelOffload() { asking_ = false; }
  void confirmOffload();
  void bringBack(const std::string& path);
  void openBackupSettings();
  // The full-access guide and the relaunch after it (nothing on Linux calls them).
  void showGuide() {
    if (links_.showGuide) links_.showGuide();
  }
  void relaunch() {
    if (links_.relaunch) links_.relaunch();
  }

  std::optional<drive::DiskCategory> page() const { return page_; }
  bool twins() const { return twins_; }
  bool confirming() const { return confirming_; }
  bool asking() const { return asking_; }
  const std::optional<std::set<std::string>>& onlyIn() const { return onlyIn_; }
  SpaceModel& model() { return model_; }

  // The candidates of the apps section and the ticked ones among them.
  std::vector<drive::SpaceItem> notOpened() const;
  std::vector<drive::SpaceItem> noRecord() const;
  std::vector<drive::SpaceItem> tickedApps() const;

 private:
  nlohmann::json header() const;
  nlohmann::json overview() const;
  nlohmann::json categoryPage(drive::DiskCategory category) const;
  nlohmann::json twinsPage() const;
  nlohmann::json itemRow(const drive::SpaceItem& item) const;
  nlohmann::json confirmSheet() const;
  nlohmann::json suggestions() const;
  nlohmann::json appsSection() const;
  const drive::SpaceItem* findItem(const std::string& path, const drive::SpaceGroup** group = nullptr) const;
  std::optional<drive::SpaceGroup> offloadGroup() const;

  SpaceModel& model_;
  Links links_;
  std::optional<drive::DiskCategory> page_;
  bool twins_ = false;
  std::optional<drive::DiskCategory> firstPage_;
  bool firstTwins_ = false;
  bool confirming_ = false;
  std::optional<std::set<std::string>> onlyIn_;
  // Page state: made afresh with each page.
  std::set<std::string> all_;
  std::size_t shown_ = 40;
  // The apps section's state.
  std::set<std::string> chosen_;
  bool started_ = false;
  bool asking_ = false;
};

// The made-up model of the shots: a finished measurement of a computer, nothing scanned.
std::unique_ptr<SpaceModel> sampleSpaceModel(SpaceModel::Ports ports, drive::SpaceDate now);

}  // namespace brevanto
