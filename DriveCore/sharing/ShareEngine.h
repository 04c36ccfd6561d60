// The sharing engine: keeps the shares of this computer (links to items of the drive and
// file requests), their records file and two companion lists, and the keys derived for
// each share. The app's sharing controller makes one per drive, in the app's process, and
// hands it to the local page server. Every member may be called from any thread.
//
// Locks: `lock_` guards the members marked below and is held only for work in memory,
// never across catalog, store, network or file work, nor while onChange runs, and never
// together with the catalog's lock. `saveLock_` and `listLock_` order the writes of the
// records file and of the lists; each is taken before `lock_`, never the other way round.
// `requestLock_` is taken before all of them.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "DriveCore/catalog/CatalogRecords.h"
#include "DriveCore/keys/KeyHierarchy.h"
#include "DriveCore/sharing/OneAtATime.h"
#include "DriveCore/sharing/ShareBackend.h"
#include "DriveCore/sharing/ShareKeys.h"
#include "DriveCore/sharing/ShareManifest.h"
#include "DriveCore/sharing/ShareRecord.h"

namespace drive {

class BlobStore;
class Catalog;
class Clock;
class FileSystem;
struct HttpRequest;
struct HttpResponse;

class ShareEngine final : public ShareBackend {
 public:
  using UploadMeta = ShareUploadMeta;
  using Check = ShareCheck;
  using OnlineStats = ShareOnlineStats;
  // Sends one HTTP request and gives its answer (body and status); throws on a transport
  // failure.
  using Transport = std::function<HttpResponse(const HttpRequest&)>;

  // Most files one link may show.
  static constexpr int maxFiles = 10000;
  // Fewest characters of a link password.
  static constexpr int shortestPassword = 8;
  // Names of the companion lists, beside the records file.
  static constexpr const char* kStoppedFile = "shares-stopped.json";
  static constexpr const char* kFiledFile = "shares-filed.json";
  // A records file that does not decode is renamed to its name followed by this and the
  // time in milliseconds, so the next save does not destroy what a person may still want.
  static constexpr const char* kDamagedSuffix = ".damaged-";

  // What a link's manifest lists, with the ids (lower-case hex) of every stored content and
  // patch it names: the only objects the page server may hand out for it.
  struct Built {
    ShareManifest manifest;
    std::set<std::string> objects;
  };

  // One share's copy for the web site, built before anything is written.
  struct Online {
    Bytes info;
    std::optional<Bytes> manifest;  // the JSON before sealing; none for a gone share
    Bytes objects;
    Bytes digest;  // SHA-256 over info, manifest (when present) and objects
  };

  // Opens the catalog at `catalogPath` (its error is thrown), derives the drive's keys from
  // `masterKey`, makes the inbox folder (the file system's DriveError is thrown) and reads
  // the records file and the two lists; none of those three files ever makes it throw.
  ShareEngine(std::string file, std::string inbox, const std::string& catalogPath,
              MasterKey masterKey, std::shared_ptr<BlobStore> store);
  // The same over a chosen file system (tests fail or delay its calls).
  ShareEngine(std::string file, std::string inbox, const std::string& catalogPath,
              MasterKey masterKey, std::shared_ptr<BlobStore> store, FileSystem& fileSystem);
  // Waits for a running online job; closes nothing else and writes nothing.
  ~ShareEngine();
  ShareEngine(const ShareEngine&) = delete;
  ShareEngine& operator=(const ShareEngine&) = delete;

  // Closes the catalog's connection; the engine does no catalog work afterwards.
  void close();

  // A copy of every record, oldest first.
  std::vector<ShareRecord> all() const;
  // The first record with the id.
  std::optional<ShareRecord> record(std::string_view id) const;

  // Stops a share: its records and memories go, its inbox folder goes, the stop is listed
  // for the web site when one is set, and the records are saved. An id that is not of the
  // share-id form names no share and no folder: nothing is done for it. Reports no error.
  void remove(std::string_view id);

  // Writes the records to the records file (shares.json.new, mode 0600, renamed over it)
  // and then calls onChange, also after a failed write. Saves run one at a time, each
  // writing the list as it is when its turn comes, so the newest list always lands last.
  void save();

  // The share's keys, derived once per id and remembered.
  ShareKeys keys(const ShareRecord& record);

  // Adds "<share>/<file>" to the filed list and writes the list.
  void markFiled(std::string_view share, std::string_view file);
  // Writes the list (sorted by the caller) atomically; an empty list removes the file.
  // Errors are ignored.
  void saveFiled(const std::vector<std::string>& list);
  // Writes the stopped list atomically, or removes its file when empty. Errors are ignored.
  void saveStopped();

  // --- Making shares. Refusals are ShareProblem; catalog and key errors pass unchanged.

  // A suggested link password: 24 characters, five groups of four joined with "-".
  static std::string newPassword();
  // A link to a file or folder of the drive, with a password of at least 8 characters
  // (blanks around it do not count and are not kept).
  ShareRecord createLink(ItemID item, std::optional<ShareDate> expires, std::string_view password);
  // A link addressed to a person: no password, no expiry.
  ShareRecord createPersonLink(ItemID item, std::string_view person);
  // The common maker of links (the people engine calls it too).
  ShareRecord makeLink(ItemID item, std::optional<ShareDate> expires,
                       std::optional<std::string> password, std::optional<std::string> person);
  // A file request whose files go to Requests/<safe name>.
  ShareRecord createRequest(std::string_view name, std::optional<std::string> from,
                            std::optional<std::string> note, std::optional<ShareDate> expires,
                            std::optional<std::string> password, std::optional<std::string> person);
  // The item at a "/"-separated path inside the drive (names matched as the catalog does).
  ItemRecord item(std::string_view path);
  // The item's path inside the drive; none for the top folder, a missing item or anything in
  // Recently Deleted.
  std::optional<std::string> path(ItemID item);
  // A text that can serve as one file or folder name.
  static std::string safeName(std::string_view name);
  // The counts shown for a share.
  ShareSummary summary(const ShareRecord& record);
  // What the share lists now; ShareProblem when its item is gone or too large.
  Built buildManifest(const ShareRecord& record);
  std::optional<ItemID> recentlyDeletedID();
  bool isInRecentlyDeleted(ItemID item);

  // --- The page server's questions (ShareBackend).
  ShareAnswer<ShareInfo> info(std::string_view id) override;
  ShareAnswer<Bytes> manifest(std::string_view id, const SecretBytes& auth) override;
  ShareAnswer<Bytes> chunk(std::string_view id, const SecretBytes& auth, std::string_view object,
                           std::int64_t index) override;
  ShareAnswer<Bytes> admit(std::string_view id, const SecretBytes& auth, std::string_view file,
                           SharePart part, std::uint64_t length) override;
  ShareAnswer<Bytes> receive(std::string_view id, const SecretBytes& auth, std::string_view file,
                             SharePart part, const Bytes& body) override;
  // The share, its expiry, the failure window and the token, in that order.
  ShareCheck check(std::string_view id, const SecretBytes& auth);

  // --- Filing what was sent into requests.

  // Files every finished upload of the inbox into Requests/<name>/ and tidies the inbox.
  // Returns at once while another run is under way or when nothing can be filed now.
  void collect();
  // Files one staged upload into <requests>/<record's name>/<its folders>; from `requests`
  // down no symbolic link is followed: a folder name held by a link or a file gives way to
  // "<name> 2" and so on. Returns its size.
  // ShareProblem for an upload that can never be filed; other errors for failures that may
  // pass.
  std::uint64_t fileUpload(const std::string& entry, const ShareRecord& record,
                           const std::string& requests);
  // The folder + the name, or the first "<base> k.<ext>" (k = 2, 3, ...) that is free; names
  // stay within 255 bytes.
  static std::string uniqueURL(const std::string& folder, std::string_view name);
  // The same name within the open folder `folder`.
  static std::string uniqueName(FileSystem& fs, int folder, std::string_view name);
  void tidyInbox();

  // --- Online shares (the web site serves them from the drive's store).

  // Puts the share online now, even when unchanged. Throws what stopped it.
  void publish(const std::string& id);
  // Tells the web site of stopped shares, then brings every share's copy up to date.
  void syncOnline();
  // Whether the web site answers 200 for the share.
  bool answers(const std::string& id);
  bool isOnline(const std::string& id) const;
  bool hasStoppedToTell() const;
  // GET api/s/<id>[/<path>] on the site with the share's bearer token.
  HttpResponse fetchFromSite(const ShareRecord& record, const std::string& path);
  Online makeOnline(const ShareRecord& record);
  void putOnline(const std::string& id, bool force);
  void tellStopped();
  // Reads back the web site's counters and fetches what was sent into online requests.
  void refreshOnline();
  // Fetches the complete files sent into one online request, claims and files them.
  void fetchSent(const ShareRecord& record);
  // Deletes the store copies of sent files already filed.
  void removeFiledCopies();

  // --- Settings, set by the owner right after construction (thread-safe).
  void setSite(std::optional<std::string> origin);
  std::optional<std::string> site() const;
  void setTransport(Transport transport);
  Transport transport() const;
  void setOnChange(std::function<void()> onChange);
  // Gives the folder of the mounted drive under which each request gets its folder; none
  // (or no function) means files cannot be filed now.
  void setRequestsFolder(std::function<std::optional<std::string>()> requestsFolder);
  std::optional<std::string> requestsFolder() const;
  void setDiskReserve(std::int64_t bytes) { diskReserve_ = bytes; }
  std::int64_t diskReserve() const { return diskReserve_; }
  const std::string& inbox() const { return inbox_; }
  // The drive's store the engine puts shares online in.
  BlobStore& store() const { return *store_; }
  // The clock of expiries, failure windows and record dates (the system's unless set).
  void setClock(std::shared_ptr<Clock> clock);
  // Free bytes for the inbox's volume; none when unknown (statvfs unless set).
  void setAvailableSpace(std::function<std::optional<std::int64_t>(const std::string&)> space);
  // Where the log lines go besides the system log (tests read them).
  void setLogSink(std::function<void(const std::string&)> sink);

  // Ids of stopped shares the web site has not been told of yet.
  std::vector<std::string> retired() const;
  // "<share>/<file>" of sent files filed or dropped whose online copy may remain.
  std::set<std::string> filedOnline() const;

 private:
  struct Allowed {
    std::set<std::string> objects;
    ShareDate at;
  };

  void load();
  ShareDate now() const;
  std::optional<std::int64_t> availableSpace(const std::string& folder) const;
  // One plain-text line to the system log (the text is data, never a format).
  void log(const std::string& line) const;
  ShareRecord newRecord(ShareKind kind) const;
  void append(const ShareRecord& record);
  bool stagedIn(const std::string& folder, const std::string& name) const;
  // The refusals of receive() that need no body, for a body of `length` bytes; none when
  // the part may come.
  std::optional<ShareAnswer<Bytes>> refusedBeforeBody(const ShareCheck& checked,
                                                      std::string_view file, SharePart part,
                                                      std::uint64_t length);
  // What became of one staged upload handed to fileStaged().
  struct Filing {
    enum class Kind {
      filed,    // in the request's folder, counted, gone from the inbox
      missing,  // no longer staged: filed or dropped by another run
      dropped,  // can never be filed (message says why); gone from the inbox
      failed,   // not filed now (message: the error); kept for a later try
    };
    Kind kind = Kind::filed;
    std::string message;
  };
  // Files the staged upload <inbox>/<record's id>/<entry> and settles what stays of it; one
  // upload at a time (filingLock_), so a collection and a finishing sender never both file one.
  Filing fileStaged(const ShareRecord& record, const std::string& entry,
                    const std::string& requests);
  std::string besideFile(const std::string& name) const;
  // Writes `data` to `name` beside the records file: atomically (temporary name, synced,
  // renamed, folder synced). Throws DriveError.
  void writeBeside(const std::string& name, const Bytes& data, mode_t mode);

  FileSystem& fs_;
  const std::string file_;
  const std::string folder_;  // holds file_ and its companions
  const std::string inbox_;
  std::unique_ptr<Catalog> catalog_;
  const KeyHierarchy keys_;
  const std::shared_ptr<BlobStore> store_;
  std::atomic<std::int64_t> diskReserve_{2'147'483'648};

  mutable std::mutex lock_;
  // Guarded by lock_.
  std::vector<ShareRecord> records_;
  std::map<std::string, ShareKeys> keyCache_;
  std::map<std::string, Allowed> allowed_;
  std::map<std::string, std::vector<ShareDate>> failures_;
  bool collecting_ = false;
  std::map<std::string, Bytes> published_;
  std::vector<std::string> retired_;
  std::map<std::string, std::int64_t> fetched_;
  std::set<std::string> takenHere_;
  std::set<std::string> filedOnline_;

  // Orders save(): held from taking the copy until its rename is done.
  std::mutex saveLock_;
  // Held by createRequest from its name check until the record is listed, so two callers
  // (the app's sheet, the people engine's worker) never both take one name.
  std::mutex requestLock_;
  // The same for the two lists (markFiled, saveFiled, saveStopped).
  std::mutex listLock_;
  // Held while one staged upload is filed (fileStaged); taken before lock_, saveLock_ and
  // listLock_.
  std::mutex filingLock_;

  mutable std::mutex settingsLock_;
  // Guarded by settingsLock_.
  std::optional<std::string> site_;
  Transport transport_;
  std::function<void()> onChange_;
  std::function<std::optional<std::string>()> requestsFolder_;
  std::shared_ptr<Clock> clock_;
  std::function<std::optional<std::int64_t>(const std::string&)> availableSpace_;
  std::function<void(const std::string&)> logSink_;

  // Last: destroyed first, so a running job ends before the members it uses go.
  OneAtATime onlineQueue_;
  // Collection runs started by a finished upload, off the page server's thread.
  OneAtATime collectQueue_;
};

}  // namespace drive
