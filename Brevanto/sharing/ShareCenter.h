// The app's one controller of sharing: opens the sharing engine of the drive set up on this
// computer, serves links with the local page server (a drive in a local folder) or through
// the web site (any other drive), and runs a step every 2 seconds that keeps the list of
// shares fresh, files what people sent and keeps online copies up to date. Plain C++: the
// Qt layer arms the timer, posts jobs to the main thread and shows what the centre publishes.
// Every member belongs to the main thread; background work runs through `Hooks::background`
// and comes back through `Hooks::post`, holding the centre weakly.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Brevanto/sharing/ShareTexts.h"
#include "DriveCore/catalog/CatalogRecords.h"
#include "DriveCore/config/DriveConfig.h"
#include "DriveCore/sharing/ShareManifest.h"
#include "DriveCore/sharing/ShareRecord.h"

namespace drive {
class BlobStore;
class Clock;
class MasterKey;
class Preferences;
class ShareEngine;
class ShareServer;
}  // namespace drive

namespace brevanto {
class MountTable;
}

namespace brevanto::sharing {

// What the centre reads of the drive manager and the account, on the main thread.
struct DriveFacts {
  std::optional<drive::DriveConfig> config;
  std::filesystem::path stateDir;
  bool mounted = false;
  std::filesystem::path mountPoint;
  // A signed-in account whose storage is "own".
  bool accountStorageOwn = false;
};

// What a step does, decided by the step's number alone (and what there is to do).
struct StepPlan {
  bool collectFromBrowsers = false;
  bool collectRequests = false;
  bool summaries = false;
  std::optional<bool> sync;  // the online sync, with its `full` flag
  friend bool operator==(const StepPlan&, const StepPlan&) = default;
};

class ShareCenter : public std::enable_shared_from_this<ShareCenter> {
 public:
  static constexpr std::uint16_t pagePort = 4810;
  static constexpr double stepSeconds = 2.0;

  // The engine and what the web inbox collects with, opened for a drive.
  struct Opened {
    std::shared_ptr<drive::ShareEngine> engine;
    std::shared_ptr<drive::BlobStore> store;
    std::shared_ptr<drive::MasterKey> key;
  };
  // One collection of files sent through the web site (14.206's WebInbox.collect): the
  // store, the master key, the drive folder, the staging folder and this run's identity;
  // answers how many files were filed.
  struct BrowserFiles {
    std::shared_ptr<drive::BlobStore> store;
    std::shared_ptr<drive::MasterKey> key;
    std::filesystem::path drive;
    std::filesystem::path staging;
    std::string mac;
  };

  struct Environment {
    // The folder above the state directory: shares.json, inbox and web-inbox live there.
    std::filesystem::path appFolder;
    // The page files; the page server needs index.html in it.
    std::filesystem::path pages;
    // The service's web site.
    std::string site;
    std::uint16_t port = pagePort;
    std::shared_ptr<drive::Clock> clock;
    // Witness of the mount: requests are filed only while the drive is mounted there.
    std::shared_ptr<MountTable> mounts;
    std::string appName = "Brevanto";
    // The calendar the texts are read in (the user's when empty).
    std::string locale;
    std::string timeZone;
  };

  struct Hooks {
    std::function<DriveFacts()> drive;
    // Opens the engine for the drive; throws what stopped it. Empty: the real stores and the
    // keyring (`openReal`).
    std::function<Opened(const DriveFacts&, const Environment&)> open;
    // Runs a job on the main thread after the current one; callable from any thread.
    std::function<void(std::function<void()>)> post;
    // Runs work on another thread that the owner waits for at the end.
    std::function<void(std::function<void()>)> background;
    // Starts the repeating timer of the step.
    std::function<void(double seconds, std::function<void()> step)> arm;
    // Files what the web site holds for this drive; empty: nothing is collected here.
    std::function<std::size_t(const BrowserFiles&)> collectFromBrowsers;
    // The file manager: open a folder, show an item selected.
    std::function<void(const std::filesystem::path&)> openFolder;
    std::function<void(const std::filesystem::path&)> reveal;
    // A line for the system log.
    std::function<void(const std::string&)> log;
    // Told after records, summaries or problem changed.
    std::function<void()> changed;
  };

  using Made = std::function<void(std::optional<drive::ShareRecord>, std::string problem)>;

  static std::shared_ptr<ShareCenter> make(Environment environment, Hooks hooks);
  // A demo centre of five made-up shares: no engine, server or timer is ever started.
  static std::shared_ptr<ShareCenter> sample(drive::ShareDate now,
                                             std::string site = "https://brevanto.example");
  // A demo centre's records and summaries, as a shot or a test wants them (a live centre
  // ignores this).
  void setSample(std::vector<drive::ShareRecord> records,
                 std::map<std::string, drive::ShareSummary> summaries = {});
  ~ShareCenter();
  ShareCenter(const ShareCenter&) = delete;
  ShareCenter& operator=(const ShareCenter&) = delete;

  // --- Published.
  const std::vector<drive::ShareRecord>& records() const { return records_; }
  const std::map<std::string, drive::ShareSummary>& summaries() const { return summaries_; }
  const std::optional<std::string>& problem() const { return problem_; }
  bool wantsSharedSection = false;

  std::vector<drive::ShareRecord> personShares() const;
  std::vector<drive::ShareRecord> links() const;
  std::vector<drive::ShareRecord> requests() const;

  bool isSample() const { return isSample_; }
  const std::shared_ptr<drive::ShareEngine>& engine() const { return engine_; }
  int ticks() const { return ticks_; }
  // Whether the page server listens now.
  bool hasServer() const;
  std::optional<std::string> site() const { return site_; }

  // Opens sharing for the drive; nothing when started or a demo.
  void start();
  // One step of the timer.
  void tick();
  static StepPlan plan(int ticks, bool hasEngine, bool mounted, bool hasRequests,
                       bool hasRecords, bool stoppedToTell);

  void stop(const drive::ShareRecord& record);
  // Makes a link for the item at `path` in the mounted drive; `made` runs on the main thread
  // with the record or the problem to show (at once for a refusal).
  void createLink(const std::filesystem::path& path, int days, const std::string& password,
                  Made made);
  // Throws ShareProblem when the drive's store is the user's own bucket: the web site that
  // serves links (a file request's too) cannot read it.
  void refuseLinksOfOwnStorage() const;
  // Puts a share online when there is a site (else answers at once); a share that does not
  // go online is stopped again.
  void publish(const drive::ShareRecord& record, Made made);
  void refreshSummaries();
  // Re-reads the engine's records (the section does this when it comes on screen).
  void reload();
  drive::ItemRecord item(const std::filesystem::path& path) const;
  std::string drivePath(const std::filesystem::path& path) const;
  void openRequests(const drive::ShareRecord& record);
  // Makes Requests/<name> of a request in the mounted drive (errors ignored); nothing while
  // the drive is not mounted or for a name that would lead out of it.
  void openRequestsFolder(const drive::ShareRecord& record, bool show = false);
  void sync(bool full);

  // The base of links: the web site's, or the page server's origin on this computer (each
  // link of the page server has an origin of its own: link()).
  std::string linkText() const;
  // The link of a share, as it is copied and opened.
  std::string link(const drive::ShareRecord& record) const;
  bool linksOpenAnywhere() const;
  // Whether a link may be copied or opened now: the web site serves it, or our own page
  // server listens on the port the link names. Another program on that port would get the
  // secret in the link and the password typed into it.
  bool linksCanOpen() const;
  std::string statusText(const drive::ShareRecord& record) const;
  TextClock textClock() const;
  drive::ShareDate now() const;

  // The real opening: the drive's store and master key from the keyring, twice (one pair for
  // the web inbox, one for the engine).
  static Opened openReal(const DriveFacts& facts, const Environment& environment);

 private:
  ShareCenter(Environment environment, Hooks hooks);
  void arm();
  // Starts the page server, or starts it again: on the preferred port when free, else on one
  // the system chooses.
  void startServer();
  // The port links name: the one the page server holds, asked of it.
  std::uint16_t linkPort() const;
  // The drive as the hooks see it; none for a demo centre.
  DriveFacts facts() const;
  void collectFromBrowsers(const DriveFacts& facts);
  void adopt(std::vector<drive::ShareRecord> records);
  void changed();

  struct MountBox {
    std::mutex lock;
    std::optional<std::filesystem::path> url;  // guarded by lock
  };

  Environment environment_;
  Hooks hooks_;
  std::vector<drive::ShareRecord> records_;
  std::map<std::string, drive::ShareSummary> summaries_;
  std::optional<std::string> problem_;
  std::shared_ptr<drive::ShareEngine> engine_;
  // After the engine: it holds a reference to it and goes first.
  std::unique_ptr<drive::ShareServer> server_;
  // Links are served here: a drive in a local folder whose pages are there.
  bool serving_ = false;
  bool armed_ = false;
  std::shared_ptr<MountBox> mount_ = std::make_shared<MountBox>();
  bool isSample_ = false;
  std::optional<std::string> site_;
  bool syncing_ = false;
  int ticks_ = 0;
  std::optional<BrowserFiles> webInbox_;
  bool filingFromBrowsers_ = false;
  std::string macID_;
  drive::ShareDate sampleNow_;
};

// The user's preference `key` when it is stored, else the fallback (0 for a stored value that
// is not a number).
std::int64_t defaultsInteger(const drive::Preferences& preferences, const std::string& key,
                             std::int64_t fallback);
// "shareFromName" when stored (also empty), else the first word of `fullName`: the account's
// name (the computer's user, often "root" or a login name, is nobody the recipient knows).
std::string defaultFromName(const drive::Preferences& preferences, const std::string& fullName);
// Whether the drive says the item's contents are stored ("yes" in its stored attribute).
bool isStored(const std::filesystem::path& path);
// The text with spaces and tabs trimmed from both ends (line breaks stay).
std::string trimmedBlanks(const std::string& text);
// Characters a person counts.
std::size_t characterCount(const std::string& text);

}  // namespace brevanto::sharing
