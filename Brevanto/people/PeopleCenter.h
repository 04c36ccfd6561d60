// The app's one controller of sharing with people: opens the people engine for this
// computer's drive, polls the people server every 30 s while signed in, mirrors the engine's
// lists for the views (the Shared section's rows, the person sheet), writes the Shared with
// Me list the volume shows, tells the user of new shares, file requests and refused pairings,
// runs the user's operations with people and sends chosen files into requests people made.
//
// Threads: the controller's fields belong to the main thread. The engine blocks its caller,
// so every engine call runs through Links::background (work on another thread, then its end
// on the main thread); the engine's callbacks come from its threads and hop to the main
// thread through Links::post. `token` and `me` read the account's session box under its
// lock. Work that ends after the controller went is dropped (a shared liveness flag).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DriveCore/common/SecretBytes.h"
#include "DriveCore/people/PeopleEngine.h"
#include "DriveCore/people/PeopleRecords.h"

namespace drive {
class MasterKey;
class PeopleShares;
class SharedReader;
}  // namespace drive

namespace brevanto {

class Notifier;

class PeopleCenter {
 public:
  // Progress of sending files into one received request.
  struct Sending {
    std::int64_t files = 0;
    std::int64_t done = 0;
    std::uint64_t bytes = 0;
    std::uint64_t sent = 0;
    std::optional<std::string> problem;
    bool finished = false;
    friend bool operator==(const Sending&, const Sending&) = default;
  };

  // One file to send: its folders inside the request (the chosen folder's name first).
  struct FileToSend {
    std::filesystem::path url;
    std::vector<std::string> path;
    std::uint64_t size = 0;
    friend bool operator==(const FileToSend&, const FileToSend&) = default;
  };

  // Where a received share lies in the mounted drive.
  struct Place {
    std::filesystem::path folder;
    std::filesystem::path item;
  };

  // What the controller reads of the drive manager (main thread).
  struct Drive {
    std::string driveID;
    std::filesystem::path stateDir;
    std::filesystem::path mountPoint;
    bool mounted = false;
  };

  // The session box's copy: token, e-mail and name, read under its lock.
  struct Session {
    std::optional<drive::SecretString> token;
    std::optional<std::string> email;
    std::optional<std::string> name;
  };

  // The outcome of share and ask: the outcome, or the sentence to show.
  struct Result {
    std::optional<drive::ShareOutcome> outcome;
    std::string problem;
  };
  using Answer = std::function<void(const Result&)>;
  // None when it worked, else the sentence to show.
  using Done = std::function<void(const std::optional<std::string>&)>;

  struct Links {
    // Runs a task on the main thread after the current one (from any thread).
    std::function<void(std::function<void()>)> post;
    // Runs `work` on another thread, then `done` on the main thread.
    std::function<void(std::function<void()> work, std::function<void()> done)> background;
    // Arms the repeating 30-second poll timer; each firing calls pollStep().
    std::function<void(std::function<void()>)> every30s;
    // Any thread: the session box, read under its lock.
    std::function<Session()> session;
    // Main thread: whether an account is signed in.
    std::function<bool()> isSignedIn;
    // Main thread: the drive of this computer; none while no drive is set up.
    std::function<std::optional<Drive>()> drive;
    // The drive's master key from the secret store; none (or a throw) when it cannot be read.
    std::function<std::optional<drive::MasterKey>(const std::string& driveID)> masterKey;
    // people.json, beside the drive's state folder.
    std::filesystem::path bookFile;
    // The service's web site, and the transport of its clients (none: the shared client).
    std::string site;
    drive::AccountClient::Transport transport;
    // The sharing controller: its engine once started (none before), its start, its problem
    // text, the catalog id of a path in the mounted drive (ShareProblem when it has none),
    // and the republishing of its records after the people engine changed them.
    std::function<std::shared_ptr<drive::PeopleShares>()> sharing;
    std::function<void()> startSharing;
    std::function<std::optional<std::string>()> sharingProblem;
    std::function<std::uint64_t(const std::filesystem::path&)> itemFor;
    std::function<void()> recordsChanged;
    // Desktop: show a file selected in its folder, open a file or folder.
    std::function<void(const std::filesystem::path&)> reveal;
    std::function<void(const std::filesystem::path&)> open;
    // Notifications (none: nowhere).
    std::shared_ptr<Notifier> notifier;
    std::string appDisplayName = "Brevanto";
    // The uploader of files sent into requests (tests pass one over their fake site).
    std::function<void(const std::filesystem::path& file, const std::vector<std::string>& path,
                       const drive::SharedItem& item,
                       const std::function<void(std::uint64_t)>& progress)>
        upload;
    // How long a finished run stays shown.
    std::chrono::milliseconds finishedFor{4000};
  };

  static constexpr const char* signInFirst = "Sign in to share with people.";
  static constexpr const char* setUpFirst = "Set up the drive first.";
  static constexpr const char* notShared =
      "It could not be shared. Check the internet connection and try again.";
  static constexpr const char* notAsked =
      "They could not be asked. Check the internet connection and try again.";

  explicit PeopleCenter(Links links);
  // A controller for previews and the screen renderer; `empty`: every list empty.
  static std::unique_ptr<PeopleCenter> sample(bool empty = false);
  ~PeopleCenter();
  PeopleCenter(const PeopleCenter&) = delete;
  PeopleCenter& operator=(const PeopleCenter&) = delete;

  // --- What the views read (main thread).
  std::vector<drive::Person> people;
  std::vector<drive::PendingCode> pending;
  std::vector<drive::IncomingShare> incoming;
  std::vector<drive::LockedShare> locked;
  std::vector<drive::IncomingAsk> waiting;
  bool alwaysAsk = false;
  std::vector<drive::IncomingRequest> asked;
  std::map<std::string, Sending> sending;

  bool isSample() const { return isSample_; }
  bool started() const { return engine_ != nullptr; }
  drive::PeopleEngine* engine() const { return engine_.get(); }

  // Observers of every change of the fields above (the views' adapters).
  void watch(std::function<void()> changed) { watchers_.push_back(std::move(changed)); }

  // Opens the engine once: needs a drive, a started sharing engine and the master key.
  void start();
  // One timer firing: a poll when started and signed in.
  void pollStep();
  void refresh();
  void notifyIncoming(const drive::IncomingShare& share);
  void notifyAsked(const drive::IncomingRequest& request);
  // A pairing ended because its reply named another address (either side): the sentence.
  void notifyRefused(const std::string& pairing, const std::string& sentence);

  // The engine, starting the services when needed; ShareProblem with the sentence to show.
  drive::PeopleEngine& readyEngine();

  void share(const std::filesystem::path& item, const std::string& email, Answer answer);
  void ask(const std::string& email, const std::string& name, std::optional<std::string> note,
           int days, Answer answer);
  std::optional<std::string> pendingCode(const std::string& email) const;
  bool pendingDeclined(const std::string& email) const;
  std::string displayName(const std::string& email) const;

  // "Ask for a code every time": published at once; with an engine also the engine's setting,
  // which saves the people book on this thread. Without one the engine's own value replaces it
  // when the engine starts and the controller refreshes.
  void setAlwaysAsk(bool on);
  void stop(const std::string& link);
  void forget(const drive::Person& person);
  void enter(const std::string& code, const drive::IncomingAsk& ask, Done done);
  void decline(const drive::IncomingAsk& ask);
  void unlock(const drive::LockedShare& share, const std::string& code, Done done);
  void removeIncoming(const drive::IncomingShare& share);

  Place localURL(const drive::IncomingShare& share) const;
  void reveal(const drive::IncomingShare& share) const;
  void open(const drive::IncomingShare& share) const;

  void send(const std::vector<std::filesystem::path>& urls, const drive::IncomingRequest& request);
  void stopSending(const drive::IncomingRequest& request);
  void clearSending(const drive::IncomingRequest& request);
  void removeRequest(const drive::IncomingRequest& request);
  bool isSending(const std::string& requestID) const { return sendRuns_.contains(requestID); }
  // At most this many files found inside chosen folders; any thread.
  static constexpr std::size_t maxFiles = 5000;
  static std::vector<FileToSend> filesToSend(const std::vector<std::filesystem::path>& urls);

 private:
  // A code typed for something a person sent, checked by the engine off the main thread;
  // then, on the main thread, `worked` while the centre lives and the code was taken, and
  // `done` with none or the sentence to show.
  void checkCode(std::function<void(drive::PeopleEngine&)> work,
                 std::function<void(PeopleCenter&)> worked, Done done);

  struct Alive;
  struct ListWrites;
  struct SendRun;
  void changed();
  void pollNow();
  bool placeInside(const std::filesystem::path& path) const;
  void sendDone(const std::string& key, const std::shared_ptr<SendRun>& run);

  Links links_;
  bool isSample_ = false;
  bool timerArmed_ = false;
  std::optional<std::filesystem::path> stateDir_;
  std::shared_ptr<drive::PeopleEngine> engine_;
  std::shared_ptr<Alive> alive_;
  std::shared_ptr<ListWrites> listWrites_;
  std::map<std::string, std::shared_ptr<SendRun>> sendRuns_;
  // The newest run of each request, running or finished.
  std::map<std::string, std::shared_ptr<SendRun>> lastRuns_;
  std::vector<std::function<void()>> watchers_;
};

}  // namespace brevanto
