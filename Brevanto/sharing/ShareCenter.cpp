/*
 * Keeps the list of shares in step with the sharing engine and gives links a place where they
 * open. start opens the engine, then uses the web site or, for a local backend, runs a page
 * server; arm sets tick going, and plan decides what each step does. Slow work goes to
 * `hooks_.background` and reports through `hooks_.post`, reaching the centre by weak pointer so
 * that it may be gone by then. The engine's changes arrive through adopt, which sorts records_ and
 * tells `hooks_.changed`. A sample centre has no engine, so start, reload and sync do nothing on
 * it.
 */
#include "Brevanto/sharing/ShareCenter.h"

#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <system_error>

#include "Brevanto/manager/MountTable.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/common/UnicodeText.h"
#include "DriveCore/config/DriveSecrets.h"
#include "DriveCore/engine/Drive.h"
#include "DriveCore/keys/MasterKey.h"
#include "DriveCore/platform/Clock.h"
#include "DriveCore/platform/Preferences.h"
#include "DriveCore/config/DriveIdentity.h"
#include "DriveCore/platform/SecretStore.h"
#include "DriveCore/sharing/ShareEngine.h"
#include "DriveCore/sharing/ShareServer.h"
#include "DriveCore/stores/BlobStore.h"

namespace brevanto::sharing {

namespace fs = std::filesystem;
using drive::ShareDate;
using drive::ShareKind;
using drive::ShareProblem;
using drive::ShareRecord;

namespace {

// Builds a random version 4 UUID. `i` counts digits, not characters, so the dashes do not shift
// it: digit 12 is the fixed 4, and digit 16 must be 8, 9, A or B. A draw of 7 there gives 8 + 7 %
// 4 = 11, which is B.
std::string newUUID() {
  std::random_device device;
  std::uniform_int_distribution<int> digit(0, 15);
  static const char hex[] = "0123456789ABCDEF";
  std::string text;
  for (int i = 0; i < 32; ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) text += '-';
    if (i == 12)
      text += '4';
    else if (i == 16)
      text += hex[8 + digit(device) % 4];
    else
      text += hex[digit(device)];
  }
  return text;
}

std::vector<ShareRecord> newestFirst(std::vector<ShareRecord> records) {
  // Stable, so records made at the same moment keep the engine's order and do not swap places
  // between refreshes.
  std::stable_sort(records.begin(), records.end(),
                   [](const ShareRecord& a, const ShareRecord& b) { return a.created > b.created; });
  return records;
}

// Picks the text to show the user: a ShareProblem's own message first, then a DriveError's unless
// it is empty, and what() as the last resort.
std::string messageOf(const std::exception& error) {
  if (const auto* problem = dynamic_cast<const ShareProblem*>(&error)) return problem->message();
  if (const auto* failure = dynamic_cast<const drive::DriveError*>(&error))
    if (!failure->message().empty()) return failure->message();
  return error.what();
}

std::string hostOf(const std::string& site) {
  std::string rest = site;
  if (const auto scheme = rest.find("://"); scheme != std::string::npos)
    rest = rest.substr(scheme + 3);
  // Cuts at the first slash, colon, question mark or hash, so a port or path is left out. With
  // none of them, find_first_of gives npos and the whole rest is kept.
  return rest.substr(0, rest.find_first_of("/:?#"));
}

}  // namespace

std::shared_ptr<ShareCenter> ShareCenter::make(Environment environment, Hooks hooks) {
  return std::shared_ptr<ShareCenter>(new ShareCenter(std::move(environment), std::move(hooks)));
}

ShareCenter::ShareCenter(Environment environment, Hooks hooks)
    : environment_(std::move(environment)), hooks_(std::move(hooks)), macID_(newUUID()) {
  // now() follows this pointer without a check, so it must be set from here on.
  if (!environment_.clock) environment_.clock = drive::Clock::system();
}

ShareCenter::~ShareCenter() {
  // The server answers from the engine: it stops before the engine can go.
  server_.reset();
}

ShareDate ShareCenter::now() const {
  // A sample's time stands still, so its ages and end dates read the same however long it is
  // shown.
  if (isSample_) return sampleNow_;
  return ShareDate(std::chrono::duration_cast<ShareDate::duration>(
      std::chrono::nanoseconds(environment_.clock->wallNanoseconds())));
}

TextClock ShareCenter::textClock() const {
  return TextClock{now(), environment_.locale, environment_.timeZone};
}

DriveFacts ShareCenter::facts() const { return hooks_.drive ? hooks_.drive() : DriveFacts{}; }

void ShareCenter::changed() {
  if (hooks_.changed) hooks_.changed();
}

// A link made for a person is listed here and not in links(); both lists, like requests(), are
// copies in the order of records_.
std::vector<ShareRecord> ShareCenter::personShares() const {
  std::vector<ShareRecord> list;
  for (const auto& r : records_)
    if (r.kind == ShareKind::link && r.person) list.push_back(r);
  return list;
}

std::vector<ShareRecord> ShareCenter::links() const {
  std::vector<ShareRecord> list;
  for (const auto& r : records_)
    if (r.kind == ShareKind::link && !r.person) list.push_back(r);
  return list;
}

std::vector<ShareRecord> ShareCenter::requests() const {
  std::vector<ShareRecord> list;
  for (const auto& r : records_)
    if (r.kind == ShareKind::request) list.push_back(r);
  return list;
}

// Needs `facts.config` to be set; start checks that before calling. A failure to read the key or
// make a store leaves by exception and becomes start's problem text.
ShareCenter::Opened ShareCenter::openReal(const DriveFacts& facts, const Environment& environment) {
  const drive::DriveConfig& config = *facts.config;
  const std::shared_ptr<const drive::SecretStore> secrets = drive::DriveIdentity::secrets();
  Opened opened;
  opened.store = config.makeStore(facts.stateDir, secrets);
  opened.key =
      std::make_shared<drive::MasterKey>(drive::DriveSecrets(*secrets, config.driveID).masterKey());
  // The engine gets a store and a key of its own; `opened.store` and `opened.key` go to the job
  // that files what browsers sent.
  opened.engine = std::make_shared<drive::ShareEngine>(
      (environment.appFolder / "shares.json").string(), (environment.appFolder / "inbox").string(),
      (facts.stateDir / "catalog.sqlite").string(),
      drive::DriveSecrets(*secrets, config.driveID).masterKey(),
      config.makeStore(facts.stateDir, secrets));
  return opened;
}

void ShareCenter::start() {
  // Calling start again is harmless once the engine is open. Without a config, or after a failed
  // opening, engine_ stays empty, so a later call tries afresh.
  if (engine_ || isSample_) return;
  const DriveFacts facts = this->facts();
  if (!facts.config) return;
  Opened opened;
  try {
    opened = hooks_.open ? hooks_.open(facts, environment_) : openReal(facts, environment_);
    if (!opened.engine) throw ShareProblem("the sharing engine did not open");
  } catch (const std::exception& error) {
    problem_ = "Sharing could not start: " + messageOf(error);
    changed();
    return;
  }
  webInbox_ = BrowserFiles{opened.store, opened.key, {}, environment_.appFolder / "web-inbox", macID_};
  engine_ = opened.engine;
  // Requests are filed only while the drive's file system is mounted at the folder: the
  // step's view of the mount may be up to 2 s old, the mount table is not.
  engine_->setRequestsFolder([box = mount_, mounts = environment_.mounts]()
                                 -> std::optional<std::string> {
    std::optional<fs::path> url;
    {
      // tick writes this box on the main thread while the engine's collect may read it in the
      // background. The URL is copied out so that the lock is not held while the mount table is
      // asked.
      std::lock_guard<std::mutex> guard(box->lock);
      url = box->url;
    }
    // No folder means nothing is filed. Without a mount table, the step's own view of the mount
    // decides alone.
    if (!url || (mounts && !mounts->isDriveMounted(*url))) return std::nullopt;
    return (*url / "Requests").string();
  });
  std::weak_ptr<ShareCenter> weak = weak_from_this();
  auto post = hooks_.post;
  // Posts back to the main thread, since the engine also works in the background. The weak pointer
  // matters as well: the centre owns the engine, so a strong one here would keep both alive for
  // good.
  engine_->setOnChange([weak, post] {
    post([weak] {
      auto center = weak.lock();
      if (!center || !center->engine_) return;
      center->adopt(center->engine_->all());
      center->refreshSummaries();
    });
  });
  // With a backend that is not local, links go to the web site and no page server is started.
  if (!std::holds_alternative<drive::DriveConfig::Local>(facts.config->backend)) {
    site_ = environment_.site;
    engine_->setSite(site_);
    problem_.reset();
    arm();
    changed();
    return;
  }
  std::error_code error;
  if (!fs::exists(environment_.pages / "index.html", error)) {
    problem_ = "Sharing could not start: the pages are missing from the app.";
    changed();
    return;
  }
  // Set before the first try, so that tick starts the server again if this one fails.
  serving_ = true;
  startServer();
  arm();
  changed();
}

void ShareCenter::startServer() {
  // The port held last first, so that links already given keep working; then the one it
  // prefers; else any. A port is whoever's binds it first (another user of this computer,
  // say), and each link names the port that this server holds.
  std::vector<std::uint16_t> ports;
  if (server_) {
    // A server that held port 5000 and prefers 8080 tries 5000, 8080, then 0, which lets the
    // system choose. The port is read before stop, while the server can still name it.
    if (server_->port() != 0) ports.push_back(server_->port());
    server_->stop();
  } else {
    server_ = std::make_unique<drive::ShareServer>(*engine_, environment_.pages.string());
  }
  for (const std::uint16_t port : {environment_.port, std::uint16_t{0}})
    if (std::find(ports.begin(), ports.end(), port) == ports.end()) ports.push_back(port);
  std::optional<std::string> first;
  for (const std::uint16_t port : ports) {
    try {
      server_->start(port);
      problem_.reset();
      return;
    } catch (const std::exception& failure) {
      // Keeps the first failure, which is about the port wanted most. The list always ends up
      // holding at least port 0, so `first` is set whenever the loop runs out.
      if (!first) first = messageOf(failure);
    }
  }
  problem_ = "Links cannot be opened right now: " + *first;
}

void ShareCenter::arm() {
  // The first step runs at once, not after the first interval, so the mount box is filled before
  // the engine next asks for the requests folder.
  tick();
  std::weak_ptr<ShareCenter> weak = weak_from_this();
  if (hooks_.arm)
    hooks_.arm(stepSeconds, [weak] {
      if (auto center = weak.lock()) center->tick();
    });
  armed_ = true;
  if (engine_) {
    adopt(engine_->all());
    refreshSummaries();
  }
  sync(true);
}

// Decides one step from plain values, with no side effects. Browser files are due at ticks 3, 18
// and 33, even without an engine, and summaries at each fifth tick. `sync` left empty means none;
// false is a short one and true a full one. With records, tick 5 gives false and tick 15 gives
// true.
StepPlan ShareCenter::plan(int ticks, bool hasEngine, bool mounted, bool hasRequests,
                           bool hasRecords, bool stoppedToTell) {
  StepPlan plan;
  plan.collectFromBrowsers = ticks % 15 == 3;
  if (!hasEngine) return plan;
  plan.collectRequests = mounted && hasRequests;
  plan.summaries = ticks % 5 == 0 && hasRecords;
  // While a stopped share has still to be told, each tick syncs, even when no record is left; only
  // each fifteenth is full.
  if (stoppedToTell)
    plan.sync = ticks % 15 == 0;
  else if (ticks % 5 == 0 && hasRecords)
    plan.sync = ticks % 15 == 0;
  return plan;
}

void ShareCenter::tick() {
  const DriveFacts facts = this->facts();
  {
    // Only the box is guarded: the engine's folder callback reads it from background work, and an
    // unmounted drive clears it.
    std::lock_guard<std::mutex> guard(mount_->lock);
    mount_->url = facts.mounted ? std::optional<fs::path>(facts.mountPoint) : std::nullopt;
  }
  ++ticks_;
  const StepPlan step =
      plan(ticks_, engine_ != nullptr, facts.mounted, !requests().empty(), !records_.empty(),
           engine_ && engine_->hasStoppedToTell());
  if (step.collectFromBrowsers) collectFromBrowsers(facts);
  if (!engine_) return;
  // A page server that could not start, or whose listener was lost, listens again.
  if (serving_ && !hasServer()) {
    startServer();
    changed();
  }
  // The lambda holds the engine itself, not the centre, so a collection under way keeps the engine
  // alive.
  if (step.collectRequests)
    hooks_.background([engine = engine_] { engine->collect(); });
  if (step.summaries) refreshSummaries();
  if (step.sync) sync(*step.sync);
}

void ShareCenter::sync(bool full) {
  // A call made while another sync runs is dropped, not queued; tick asks again when plan next
  // finds one due. Without a site there is nothing to tell, so local drives stop here too.
  if (!engine_ || !site_ || syncing_) return;
  syncing_ = true;
  std::weak_ptr<ShareCenter> weak = weak_from_this();
  hooks_.background([engine = engine_, full, weak, post = hooks_.post] {
    engine->syncOnline();
    if (full) engine->refreshOnline();
    post([weak] {
      if (auto center = weak.lock()) center->syncing_ = false;
    });
  });
}

void ShareCenter::collectFromBrowsers(const DriveFacts& facts) {
  // One filing runs at a time, so that two steps cannot take up the same files together.
  if (!webInbox_ || filingFromBrowsers_ || !facts.mounted || isSample_ ||
      !hooks_.collectFromBrowsers)
    return;
  filingFromBrowsers_ = true;
  // The job is a copy with the present mount point filled in, so the background work does not
  // touch webInbox_.
  BrowserFiles job = *webInbox_;
  job.drive = facts.mountPoint;
  std::weak_ptr<ShareCenter> weak = weak_from_this();
  hooks_.background([job, weak, collect = hooks_.collectFromBrowsers, post = hooks_.post,
                     log = hooks_.log] {
    std::size_t filed = 0;
    try {
      filed = collect(job);
    } catch (const std::exception&) {
      // The web inbox logs its own failures; the next due step tries again.
    }
    if (filed > 0 && log) log("filed " + std::to_string(filed) + " file(s) sent from a browser");
    // Reached after a caught failure too; otherwise the flag would stay up and no later step would
    // file anything.
    post([weak] {
      if (auto center = weak.lock()) center->filingFromBrowsers_ = false;
    });
  });
}

void ShareCenter::adopt(std::vector<ShareRecord> records) {
  records_ = newestFirst(std::move(records));
  changed();
}

void ShareCenter::reload() {
  if (!engine_) return;
  adopt(engine_->all());
  refreshSummaries();
}

void ShareCenter::refreshSummaries() {
  if (!engine_ || isSample_) return;
  std::vector<ShareRecord> links;
  // Links for persons count here as well; requests have no summary. The list is copied because
  // records_ may change while the engine works.
  for (const auto& r : records_)
    if (r.kind == ShareKind::link) links.push_back(r);
  std::weak_ptr<ShareCenter> weak = weak_from_this();
  hooks_.background([engine = engine_, links = std::move(links), weak, post = hooks_.post] {
    std::map<std::string, drive::ShareSummary> map;
    for (const auto& link : links) map[link.id] = engine->summary(link);
    post([weak, map = std::move(map)] {
      auto center = weak.lock();
      // An unchanged result is not announced, which spares the listeners a redraw at each fifth
      // tick.
      if (!center || center->summaries_ == map) return;
      center->summaries_ = map;
      center->changed();
    });
  });
}

void ShareCenter::stop(const ShareRecord& record) {
  if (isSample_) {
    std::erase_if(records_, [&](const ShareRecord& r) { return r.id == record.id; });
    changed();
    return;
  }
  // records_ is not edited here: it follows when the engine reports the change or on the next
  // reload. The short sync then passes the removal on without refreshing the rest.
  if (engine_) engine_->remove(record.id);
  sync(false);
}

// Turns a full path into one relative to the drive. With the drive at /home/a/Drive,
// /home/a/Drive/x/../b.txt becomes b.txt. The slash in the test keeps /home/a/Drive2 out, and the
// length test refuses the drive folder itself. The comparison is by text only, so symbolic links
// are not followed.
std::string ShareCenter::drivePath(const fs::path& path) const {
  const DriveFacts facts = this->facts();
  std::string mount = facts.mountPoint.lexically_normal().string();
  while (mount.size() > 1 && mount.back() == '/') mount.pop_back();
  std::string item = path.lexically_normal().string();
  while (item.size() > 1 && item.back() == '/') item.pop_back();
  if (facts.mounted && item.size() > mount.size() + 1 && item.rfind(mount + "/", 0) == 0)
    return item.substr(mount.size() + 1);
  throw ShareProblem("Only files and folders in " + facts.mountPoint.filename().string() +
                     " can be shared.");
}

drive::ItemRecord ShareCenter::item(const fs::path& path) const {
  if (!engine_) throw ShareProblem(problem_.value_or("Set up the drive first."));
  return engine_->item(drivePath(path));
}

void ShareCenter::createLink(const fs::path& path, int days, const std::string& password,
                             Made made) {
  try {
    refuseLinksOfOwnStorage();
    // The trimmed password is both counted and stored: "  maple12 " is refused, since 7 characters
    // are left.
    const std::string kept = trimmedBlanks(password);
    if (characterCount(kept) < 8) throw ShareProblem("The password needs at least 8 characters.");
    if (!engine_) throw ShareProblem(problem_.value_or("Set up the drive first."));
    if (!linksCanOpen())
      throw ShareProblem(problem_.value_or("Links cannot be opened right now."));
    const drive::ItemRecord found = engine_->item(drivePath(path));
    std::optional<ShareDate> expires;
    // Zero days leaves `expires` empty, which makes a link without an end.
    if (days != 0) expires = daysAfter(now(), days, textClock());
    const ShareRecord record = engine_->createLink(found.id, expires, kept);
    publish(record, std::move(made));
  } catch (const std::exception& error) {
    made(std::nullopt, messageOf(error));
  }
}

// Returns quietly when links are possible and throws otherwise. Either sign is enough: an S3
// bucket in the drive's config, or an account whose storage is the user's own.
void ShareCenter::refuseLinksOfOwnStorage() const {
  const DriveFacts facts = this->facts();
  const bool ownBucket =
      facts.config && std::holds_alternative<drive::S3Config>(facts.config->backend);
  if (ownBucket || facts.accountStorageOwn)
    throw ShareProblem("Links come with " + environment_.appName +
                       " Storage. Your drive is in your own bucket, which " +
                       hostOf(environment_.site) + " can't read.");
}

void ShareCenter::publish(const ShareRecord& record, Made made) {
  // With no site to put the record on, `made` is called at once, before this method returns; on
  // the other road it comes later through post.
  if (!site_ || !engine_) {
    made(record, {});
    return;
  }
  hooks_.background([engine = engine_, record, made = std::move(made), post = hooks_.post] {
    std::string problem;
    try {
      engine->publish(record.id);
      // Publishing without an error is not enough: the link must also answer before it is handed
      // out.
      if (!engine->answers(record.id)) problem = "The link could not be put online. Try again in a moment.";
    } catch (const std::exception&) {
      problem = "The link could not be put online. Check the internet connection and try again.";
    }
    // A link that did not go online is taken back before the caller hears of it, so a new try does
    // not leave a dead record behind.
    if (!problem.empty()) engine->remove(record.id);
    post([record, made, problem] {
      if (problem.empty())
        made(record, {});
      else
        made(std::nullopt, problem);
    });
  });
}

void ShareCenter::openRequests(const ShareRecord& record) {
  // A request opens its own folder, made first if needed; for a link, the shared item is revealed
  // where it lies now, looked up by its id.
  if (record.kind == ShareKind::request) {
    openRequestsFolder(record, true);
    return;
  }
  const DriveFacts facts = this->facts();
  if (!facts.mounted || !engine_) return;
  const fs::path mount = facts.mountPoint.lexically_normal();
  const auto path = engine_->path(record.item);
  if (!path) return;
  // Paths come from the catalog: nothing may lead out of the drive.
  const fs::path target = (mount / *path).lexically_normal();
  if (target.string().rfind(mount.string() + "/", 0) != 0) return;
  if (hooks_.reveal) hooks_.reveal(target);
}

void ShareCenter::openRequestsFolder(const ShareRecord& record, bool show) {
  const DriveFacts facts = this->facts();
  if (!facts.mounted) return;
  const fs::path mount = facts.mountPoint.lexically_normal();
  // Names come from the records file: nothing may lead out of the drive.
  const fs::path target = (mount / "Requests" / record.name).lexically_normal();
  // Normalising first resolves any "..": with the drive at /d, the name "../x" gives /d/x, which
  // is not under /d/Requests/ and is dropped. An absolute name would replace the whole path and
  // fails the same test.
  if (target.string().rfind((mount / "Requests").string() + "/", 0) != 0) return;
  std::error_code ignored;
  fs::create_directories(target, ignored);
  if (show && hooks_.openFolder) hooks_.openFolder(target);
}

std::string ShareCenter::linkText() const {
  if (isSample_ || site_) {
    std::string base = isSample_ ? environment_.site : *site_;
    // Slashes are cut from both ends, so the text can be shown or joined to a record's path
    // without doubling them. A site of slashes alone gives an empty text.
    const auto first = base.find_first_not_of('/');
    if (first == std::string::npos) return {};
    base = base.substr(first);
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
  }
  return "http://localhost:" + std::to_string(linkPort());
}

std::string ShareCenter::link(const ShareRecord& record) const {
  if (isSample_ || site_) return record.link(linkText());
  // The page server's base depends on the record's id as well as the port, so it is built per link
  // and not taken from linkText.
  return record.link(drive::ShareServer::linkBase(linkPort(), record.id));
}

// Having a server object is not enough: it is kept after a failed start or a lost listener, and
// tick uses this difference to start it again.
bool ShareCenter::hasServer() const { return server_ && server_->listening(); }

std::uint16_t ShareCenter::linkPort() const {
  // While nothing listens, the preferred port stands in, so a link text can still be formed;
  // linksCanOpen tells whether it would open.
  return hasServer() ? server_->port() : environment_.port;
}

// Narrower than linksCanOpen: a running page server makes links open, but only at localhost
// addresses.
bool ShareCenter::linksOpenAnywhere() const { return site_.has_value() || isSample_; }

bool ShareCenter::linksCanOpen() const {
  return isSample_ || site_.has_value() || hasServer();
}

std::string ShareCenter::statusText(const ShareRecord& record) const {
  std::optional<drive::ShareSummary> summary;
  if (auto found = summaries_.find(record.id); found != summaries_.end()) summary = found->second;
  // The qualifier is needed, as the bare name would find this member instead of the free function.
  // A record whose summary has not arrived yet passes none.
  return sharing::statusText(record, summary, textClock());
}

std::shared_ptr<ShareCenter> ShareCenter::sample(ShareDate now, std::string site) {
  Environment environment;
  environment.site = std::move(site);
  // Made without hooks, so nothing runs in the background and changed() has no one to tell.
  auto center = make(std::move(environment), {});
  center->isSample_ = true;
  center->sampleNow_ = now;
  int n = 0;
  const auto made = [&](ShareKind kind, std::string name, bool folder) {
    ShareRecord r;
    // The first 10 characters include the dash at position 8, which becomes an x: 1A2B3C4D-E turns
    // into 1a2b3c4dxe.
    std::string id = newUUID().substr(0, 10);
    std::transform(id.begin(), id.end(), id.begin(), [](char c) {
      return c == '-' ? 'x' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    });
    r.id = id;
    r.kind = kind;
    r.name = std::move(name);
    r.isFolder = folder;
    r.iterations = 600000;
    // Each record is one day older than the one before, so the list below is already newest first.
    r.created = now - std::chrono::hours(24 * (++n));
    r.secret = drive::SecretBytes(16, 7);
    r.salt = drive::Bytes(16, 9);
    return r;
  };
  using std::chrono::hours;
  using std::chrono::seconds;
  ShareRecord film = made(ShareKind::link, "Lisbon shoot.mov", false);
  film.item = 101;
  film.person = "mia.costa@example.com";
  ShareRecord doc = made(ShareKind::link, "Budget 2027.pdf", false);
  doc.item = 102;
  doc.password = drive::SecretString("maple-orbit-lantern");
  doc.opens = 2;
  doc.lastOpened = now - hours(3);
  doc.expires = now + hours(24 * 21);
  ShareRecord folder = made(ShareKind::link, "Wedding photos", true);
  folder.item = 103;
  folder.password = drive::SecretString("quiet-harbour-71");
  folder.opens = 1;
  folder.lastOpened = now - hours(27);
  ShareRecord photos = made(ShareKind::request, "Holiday photos", false);
  photos.received = 3;
  photos.receivedBytes = 2'500'000'000ULL;
  photos.expires = now + hours(24 * 14) + seconds(60);
  photos.from = "Sam";
  ShareRecord forms = made(ShareKind::request, "Signed forms", false);
  forms.password = drive::SecretString("paper-lamp-2027");
  forms.expires = now + hours(24 * 6) + seconds(60);
  center->records_ = {film, doc, folder, photos, forms};
  center->summaries_[folder.id] = drive::ShareSummary{4, 1'820'000'000ULL, 0, false};
  return center;
}

void ShareCenter::setSample(std::vector<ShareRecord> records,
                            std::map<std::string, drive::ShareSummary> summaries) {
  // Real records belong to the engine, so only a sample takes them from outside. The order given
  // is kept, as adopt does not run here.
  if (!isSample_) return;
  records_ = std::move(records);
  summaries_ = std::move(summaries);
  changed();
}

std::int64_t defaultsInteger(const drive::Preferences& preferences, const std::string& key,
                             std::int64_t fallback) {
  // A stored fraction is cut, so 7.9 reads as 7. A value of another kind, such as text, counts as
  // 0; the fallback is only for a key with no value at all.
  if (const auto value = preferences.intValue(key)) return *value;
  if (const auto number = preferences.doubleValue(key)) return static_cast<std::int64_t>(*number);
  if (preferences.stringValue(key) || preferences.boolValue(key)) return 0;
  return fallback;
}

std::string defaultFromName(const drive::Preferences& preferences, const std::string& fullName) {
  // A stored name wins even when it is empty, so a cleared name stays cleared.
  if (const auto stored = preferences.stringValue("shareFromName")) return *stored;
  std::size_t start = fullName.find_first_not_of(' ');
  if (start == std::string::npos) return {};
  // Takes the first word: "  Ana Silva" starts at 2, the next space is at 5, and 3 characters give
  // "Ana". With no later space, substr stops at the end of the text.
  return fullName.substr(start, fullName.find(' ', start) - start);
}

bool isStored(const fs::path& path) {
  char value[8];
  const std::string name = std::string("user.") + drive::Drive::storedAttribute;
  // The result is the length, or -1 when the attribute is missing or longer than the buffer. The
  // value has no closing zero, so exactly 3 bytes are compared.
  const ssize_t read = getxattr(path.c_str(), name.c_str(), value, sizeof value);
  return read == 3 && std::string(value, 3) == "yes";
}

std::string trimmedBlanks(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  // Blanks inside the text stay: "  a b" followed by a tab has its ends at 2 and 4, so 3
  // characters remain, "a b".
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::size_t characterCount(const std::string& text) { return drive::unicode_text::characterCount(text); }

}  // namespace brevanto::sharing
