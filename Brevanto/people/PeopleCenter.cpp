/*
 * Holds the people lists on the main thread and runs the slow engine calls in the background.
 * start() builds the engine and wires its callbacks; a poll that changes something leads to
 * refresh(), which copies the engine's lists, queues the shared list file and tells the watchers.
 * User actions pass readyEngine(), run in the background and report back on the main thread.
 * Background work holds the engine by shared_ptr and reaches the controller through Alive, so it
 * can outlast it. Sends into requests keep their own run per request id beside these lists.
 */
#include "Brevanto/people/PeopleCenter.h"

#include <unicode/coll.h>
#include <unicode/locid.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

#include "Brevanto/manager/Notifier.h"
#include "DriveCore/account/AccountRefusal.h"
#include "DriveCore/keys/MasterKey.h"
#include "DriveCore/people/PeopleShares.h"
#include "DriveCore/sharing/ShareManifest.h"
#include "DriveCore/sharing/SharedList.h"
#include "DriveCore/sharing/SharedReader.h"

namespace brevanto {

namespace fs = std::filesystem;

// Callbacks hold this weakly and must find both the object and its owner before they touch the
// controller. That covers tasks still queued when the controller is destroyed.
struct PeopleCenter::Alive {
  // Null once the controller went; read and written on the main thread only.
  PeopleCenter* owner = nullptr;
};

// Orders the writes of the shared list file: `latest` numbers the newest list and `lock` lets one
// write run at a time. Queued writes share it, so it may outlive the controller.
struct PeopleCenter::ListWrites {
  std::mutex lock;
  std::atomic<std::uint64_t> latest{0};
};

// One send into a request. The main thread sets the flag and the uploading thread reads it, hence
// the atomic. The object's address also tells one run from a later one for the same request.
struct PeopleCenter::SendRun {
  std::atomic<bool> cancelled{false};
};

namespace {

// Changes A to Z and leaves all other bytes alone, so UTF-8 text stays intact whatever the locale.
std::string lowered(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Ascending, case-insensitive, in the user's language; equal keys keep their order.
void sortPeople(std::vector<drive::Person>& people) {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale locale = icu::Locale::getDefault();
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
  // A person without a name is sorted by address.
  auto key = [](const drive::Person& p) { return p.name.value_or(p.email); };
  // Without a collator the order falls back to comparing bytes after lowering ASCII letters.
  if (U_FAILURE(status) || !collator) {
    std::stable_sort(people.begin(), people.end(), [&](const auto& a, const auto& b) {
      return lowered(key(a)) < lowered(key(b));
    });
    return;
  }
  // Secondary strength ignores case but still tells accents apart: "anna" and "Anna" compare equal
  // and keep their order, while "Elan" and "Élan" do not.
  collator->setStrength(icu::Collator::SECONDARY);
  std::stable_sort(people.begin(), people.end(), [&](const auto& a, const auto& b) {
    UErrorCode s = U_ZERO_ERROR;
    return collator->compareUTF8(key(a), key(b), s) == UCOL_LESS;
  });
}

// The comparison is strict and the sort stable, so entries received at the same moment keep the
// engine's order.
template <class T>
void newestFirst(std::vector<T>& list) {
  std::stable_sort(list.begin(), list.end(),
                   [](const T& a, const T& b) { return a.received > b.received; });
}

// The sentence a failure of an engine operation shows.
std::string sentence(const std::exception_ptr& error, const char* otherwise) {
  try {
    // Rethrown to choose the text by type. The pointer must not be null, so call this with the
    // current exception from inside a catch block.
    std::rethrow_exception(error);
  } catch (const drive::ShareProblem& problem) {
    return problem.message();
  } catch (const drive::AccountRefusal& refusal) {
    return refusal.message();
  } catch (...) {
    return otherwise;
  }
}

// `path` lies in `root` or below it, after resolving "." and ".." and every link.
bool inside(const fs::path& path, const fs::path& root) {
  std::error_code error;
  // Also works when the end of the path does not exist yet: the existing part is resolved through
  // its links and the rest is tidied as text. An error on either path counts as not inside.
  fs::path resolved = fs::weakly_canonical(path, error);
  if (error) return false;
  fs::path base = fs::weakly_canonical(root, error);
  if (error) return false;
  // Compares whole path components, not characters: "/d/Shared/x" lies in "/d/Shared", but
  // "/d/Shared2/x" does not, although the text begins the same.
  auto [b, p] = std::mismatch(base.begin(), base.end(), resolved.begin(), resolved.end());
  return b == base.end();
}

// Thrown into the uploader to end a stopped run at its next check.
struct Cancelled : std::exception {};

std::string sendFailure(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const drive::SharedProblem&) {
    return "This request is closed.";
  } catch (const drive::ShareProblem& problem) {
    return problem.message();
  } catch (const std::exception& other) {
    return other.what();
  } catch (...) {
    return "It could not be sent.";
  }
}

}  // namespace

PeopleCenter::PeopleCenter(Links links)
    : links_(std::move(links)),
      alive_(std::make_shared<Alive>()),
      listWrites_(std::make_shared<ListWrites>()) {
  alive_->owner = this;
}

PeopleCenter::~PeopleCenter() {
  alive_->owner = nullptr;
  // Running uploads share ownership of what they use, so they need not be waited for; each ends at
  // its next check of the flag.
  for (auto& [key, run] : sendRuns_) run->cancelled = true;
}

void PeopleCenter::changed() {
  for (const auto& watcher : watchers_) watcher();
}

// ---------------------------------------------------------------- start, poll, refresh

void PeopleCenter::start() {
  // Each missing piece returns without an engine and leaves nothing half set, so start() can be
  // called again until one opens. Once there is an engine, further calls do nothing.
  if (engine_ || isSample_) return;
  std::optional<Drive> drive = links_.drive ? links_.drive() : std::nullopt;
  if (!drive) return;
  std::shared_ptr<drive::PeopleShares> shares = links_.sharing ? links_.sharing() : nullptr;
  if (!shares) return;
  std::optional<drive::MasterKey> master;
  try {
    if (links_.masterKey) master = links_.masterKey(drive->driveID);
  } catch (...) {
    // Tried again by the next start.
  }
  if (!master) return;

  auto engine = std::make_shared<drive::PeopleEngine>(
      links_.bookFile.string(), *master, drive::PeopleClient(links_.site, links_.transport),
      shares);
  auto session = links_.session;
  // Captures a copy of the session link instead of `this`, because background tasks can hold the
  // engine after the controller is gone. The session is read at each call, so a later sign-in
  // needs no new engine.
  engine->setToken([session]() -> std::optional<drive::SecretString> {
    return session ? session().token : std::nullopt;
  });
  engine->setMe([session]() -> std::optional<drive::PeopleEngine::Me> {
    if (!session) return std::nullopt;
    Session copy = session();
    // Without an address there is no identity to give, even when the session has a name.
    if (!copy.email) return std::nullopt;
    return drive::PeopleEngine::Me{*copy.email, copy.name};
  });
  std::weak_ptr<Alive> alive = alive_;
  auto post = links_.post;
  // Carries an engine callback to the main thread, where the controller's fields may be touched.
  // The owner is looked up when the task runs, not when it is posted; with no `post` the event is
  // dropped.
  auto onMain = [alive, post](std::function<void(PeopleCenter&)> task) {
    if (!post) return;
    post([alive, task = std::move(task)] {
      if (auto live = alive.lock(); live && live->owner) task(*live->owner);
    });
  };
  engine->setOnChange([onMain] { onMain([](PeopleCenter& c) { c.refresh(); }); });
  engine->setOnReceived([onMain](const drive::IncomingShare& share) {
    onMain([share](PeopleCenter& c) { c.notifyIncoming(share); });
  });
  engine->setOnAsked([onMain](const drive::IncomingRequest& request) {
    onMain([request](PeopleCenter& c) { c.notifyAsked(request); });
  });
  engine->setOnRefused([onMain](const std::string& pairing, const std::string& sentence) {
    onMain([pairing, sentence](PeopleCenter& c) { c.notifyRefused(pairing, sentence); });
  });
  // Set after the callbacks are wired, so the first poll already reports through them, and before
  // refresh(), which returns at once without an engine.
  engine_ = std::move(engine);
  stateDir_ = drive->stateDir;
  refresh();
  if (links_.isSignedIn && links_.isSignedIn()) pollNow();
  // Armed once for the controller's life. A tick goes through pollStep(), which checks the sign-in
  // anew, so signing in later takes effect at the next tick.
  if (!timerArmed_ && links_.every30s) {
    timerArmed_ = true;
    links_.every30s([alive] {
      if (auto live = alive.lock(); live && live->owner) live->owner->pollStep();
    });
  }
}

void PeopleCenter::pollStep() {
  if (engine_ && links_.isSignedIn && links_.isSignedIn()) pollNow();
}

void PeopleCenter::pollNow() {
  // Callers make sure there is an engine. The copy keeps it alive during the poll, and the
  // completion is empty because news arrives through the callbacks set in start().
  std::shared_ptr<drive::PeopleEngine> engine = engine_;
  if (!links_.background) return;
  // The engine runs one poll at a time itself; a firing does not wait for an earlier one.
  links_.background([engine] { engine->poll(); }, [] {});
}

void PeopleCenter::refresh() {
  if (!engine_) return;
  people = engine_->people();
  sortPeople(people);
  pending = engine_->pending();
  // Kept in the engine's order for the list file, while `incoming` is a copy sorted for the views.
  std::vector<drive::IncomingShare> received = engine_->incoming();
  incoming = received;
  newestFirst(incoming);
  locked = engine_->locked();
  newestFirst(locked);
  waiting = engine_->waiting();
  alwaysAsk = engine_->alwaysAsk();
  asked = engine_->asked();
  newestFirst(asked);
  if (links_.sharing && links_.sharing() && links_.recordsChanged) links_.recordsChanged();
  if (stateDir_) {
    drive::SharedList list;
    list.site = links_.site;
    for (const drive::IncomingShare& share : received)
      list.entries.push_back({share.item, share.from, share.fromName, share.received});
    // Written off the main thread, one write at a time; a write that a newer list overtook
    // is skipped, so the newest list is the one that stays.
    const std::uint64_t generation = ++listWrites_->latest;
    if (links_.background)
      links_.background(
          [list, dir = stateDir_->string(), writes = listWrites_, generation] {
            std::lock_guard<std::mutex> one(writes->lock);
            // Compared under the lock. With lists 7 and 8 queued, task 7 sees 8 and skips; if 7 is
            // already writing, 8 waits and then writes over it. Comparing before taking the lock
            // would let 7 pass the test, wait, and replace list 8.
            if (generation != writes->latest.load()) return;
            list.write(dir);
          },
          [] {});
  }
  // Told last, so watchers find all lists already renewed.
  changed();
}

// ---------------------------------------------------------------- notifications

void PeopleCenter::notifyIncoming(const drive::IncomingShare& share) {
  const std::string who = share.fromName.value_or(share.from);
  Notice notice{"shared-" + share.item.id, who + " shared \u201c" + share.item.name + "\u201d",
                std::string("It is in Shared with Me in your drive.")};
  // Before the notice, so the share is already listed when the person follows it into the app.
  refresh();
  if (links_.notifier) links_.notifier->show(notice);
}

void PeopleCenter::notifyAsked(const drive::IncomingRequest& request) {
  const std::string who = request.fromName.value_or(request.from);
  // With a note the body reads “Receipts”: The March ones. Send them from Shared in the app;
  // without one, the sentence follows the name directly.
  std::string body = "\u201c" + request.item.name + "\u201d";
  if (request.note) body += ": " + *request.note;
  body += " Send them from Shared in " + links_.appDisplayName + ".";
  Notice notice{"asked-" + request.item.id, who + " asked you for files", body};
  refresh();
  if (links_.notifier) links_.notifier->show(notice);
}

void PeopleCenter::notifyRefused(const std::string& pairing, const std::string& sentence) {
  refresh();
  if (links_.notifier) links_.notifier->show(Notice{"refused-" + pairing, sentence, std::nullopt});
}

// ---------------------------------------------------------------- share and ask

drive::PeopleEngine& PeopleCenter::readyEngine() {
  // The single gate for actions that need the engine. It checks the sign-in even when an engine
  // exists, then tries once to start sharing and open one. Failure is a ShareProblem whose text is
  // meant for the person, so callers catch it and pass the message on.
  if (!links_.isSignedIn || !links_.isSignedIn()) throw drive::ShareProblem(signInFirst);
  if (engine_) return *engine_;
  if (links_.startSharing) links_.startSharing();
  start();
  if (engine_) return *engine_;
  std::optional<std::string> problem =
      links_.sharingProblem ? links_.sharingProblem() : std::nullopt;
  throw drive::ShareProblem(problem.value_or(setUpFirst));
}

void PeopleCenter::share(const fs::path& item, const std::string& email, Answer answer) {
  std::uint64_t id = 0;
  // These checks run on the main thread and answer at once when they fail; past them, the answer
  // comes from the completion below. Either way it is given once.
  try {
    readyEngine();
    if (!links_.itemFor) throw drive::ShareProblem(setUpFirst);
    id = links_.itemFor(item);
  } catch (const drive::ShareProblem& problem) {
    answer({std::nullopt, problem.message()});
    return;
  }
  auto engine = engine_;
  // Shared by the two steps: the background one fills it and the completion reads it afterwards.
  auto result = std::make_shared<Result>();
  std::weak_ptr<Alive> alive = alive_;
  links_.background(
      [engine, id, email, result] {
        try {
          result->outcome = engine->share(id, email);
        } catch (...) {
          result->problem = sentence(std::current_exception(), notShared);
        }
      },
      [alive, result, answer] {
        // The lists are renewed before the answer, so its receiver already sees the new share. The
        // answer is given even when the controller has gone, so it must not depend on it.
        if (auto live = alive.lock(); live && live->owner && result->outcome)
          live->owner->refresh();
        answer(*result);
      });
}

void PeopleCenter::ask(const std::string& email, const std::string& name,
                       std::optional<std::string> note, int days, Answer answer) {
  try {
    readyEngine();
  } catch (const drive::ShareProblem& problem) {
    answer({std::nullopt, problem.message()});
    return;
  }
  std::optional<drive::PeopleDate> expires;
  // 0 days means no expiry; 7 days means 168 hours from now, not the end of a calendar day.
  if (days != 0) expires = std::chrono::system_clock::now() + std::chrono::hours(24) * days;
  auto engine = engine_;
  auto result = std::make_shared<Result>();
  std::weak_ptr<Alive> alive = alive_;
  links_.background(
      [engine, email, name, note, expires, result] {
        try {
          result->outcome = engine->ask(email, name, note, expires);
        } catch (...) {
          result->problem = sentence(std::current_exception(), notAsked);
        }
      },
      [this, alive, result, answer] {
        auto live = alive.lock();
        // `this` may be used only after this check, which proves that the controller still exists.
        if (live && live->owner && result->outcome) {
          refresh();
          std::optional<Drive> drive = links_.drive ? links_.drive() : std::nullopt;
          std::shared_ptr<drive::PeopleShares> shares = links_.sharing ? links_.sharing() : nullptr;
          if (drive && drive->mounted && shares) {
            // Takes the newest request record that has a person as the one just made, since the
            // outcome is not used to find it.
            std::optional<drive::ShareRecord> latest;
            for (const drive::ShareRecord& r : shares->all())
              if (r.kind == drive::ShareKind::request && r.person &&
                  (!latest || r.created > latest->created))
                latest = r;
            // Only a plain name becomes a folder: the record's name must stay one level
            // under Requests.
            if (latest && drive::shared_places::cleanName(latest->name) == latest->name) {
              fs::path folder = drive->mountPoint / "Requests" / latest->name;
              links_.background(
                  [folder] {
                    // An existing folder is no error, and any other failure is ignored: the ask
                    // itself has already succeeded.
                    std::error_code ignored;
                    fs::create_directories(folder, ignored);
                  },
                  [] {});
            }
          }
        }
        answer(*result);
      });
}

// Lowers only the given address and compares it with the stored one as it is, so stored addresses
// must be in lower case to be found. Declined codes are passed over, and the first match wins.
std::optional<std::string> PeopleCenter::pendingCode(const std::string& email) const {
  const std::string key = lowered(email);
  for (const drive::PendingCode& code : pending)
    if (code.email == key && !code.declined) return code.code;
  return std::nullopt;
}

bool PeopleCenter::pendingDeclined(const std::string& email) const {
  const std::string key = lowered(email);
  for (const drive::PendingCode& code : pending)
    if (code.email == key && code.declined) return true;
  return false;
}

// Falls back to the address exactly as given, not its lowered form, both for an unknown person and
// for one without a name.
std::string PeopleCenter::displayName(const std::string& email) const {
  const std::string key = lowered(email);
  for (const drive::Person& person : people)
    if (person.email == key) return person.name.value_or(email);
  return email;
}

// ---------------------------------------------------------------- answers

void PeopleCenter::stop(const std::string& link) {
  // The row stays until the engine is done; the refresh afterwards shows the result.
  if (isSample_ || !engine_) return;
  auto engine = engine_;
  std::weak_ptr<Alive> alive = alive_;
  links_.background([engine, link] { engine->stop(link); },
                    [alive] {
                      if (auto live = alive.lock(); live && live->owner) live->owner->refresh();
                    });
}

void PeopleCenter::setAlwaysAsk(bool on) {
  // Set here first so the switch moves at once and also works in the sample, which has no engine.
  alwaysAsk = on;
  if (engine_) engine_->setAlwaysAsk(on);
  changed();
}

void PeopleCenter::forget(const drive::Person& person) {
  // The sample has no engine to renew the list from, so it edits the list itself.
  if (isSample_) {
    std::erase_if(people, [&](const drive::Person& p) { return p.email == person.email; });
    changed();
    return;
  }
  if (!engine_) return;
  auto engine = engine_;
  std::weak_ptr<Alive> alive = alive_;
  links_.background([engine, email = person.email] { engine->forget(email); },
                    [alive] {
                      if (auto live = alive.lock(); live && live->owner) live->owner->refresh();
                    });
}

// The common path of enter() and unlock(): `work` runs in the background, `worked` on the main
// thread after a success while the controller exists, and `done` in every case, with none for
// success. `work` gets the engine alone and must not touch the controller.
void PeopleCenter::checkCode(std::function<void(drive::PeopleEngine&)> work,
                             std::function<void(PeopleCenter&)> worked, Done done) {
  try {
    readyEngine();
  } catch (const drive::ShareProblem& problem) {
    done(problem.message());
    return;
  }
  auto engine = engine_;
  // Starts as none and is filled only by a failure, so an untouched value means that the work went
  // through.
  auto problem = std::make_shared<std::optional<std::string>>();
  std::weak_ptr<Alive> alive = alive_;
  links_.background(
      [engine, work = std::move(work), problem] {
        try {
          work(*engine);
        } catch (...) {
          *problem = sentence(std::current_exception(), notShared);
        }
      },
      [alive, problem, worked = std::move(worked), done = std::move(done)] {
        if (auto live = alive.lock(); live && live->owner && !*problem) worked(*live->owner);
        done(*problem);
      });
}

void PeopleCenter::enter(const std::string& code, const drive::IncomingAsk& ask, Done done) {
  checkCode([code, id = ask.id](drive::PeopleEngine& engine) { engine.enter(code, id); },
            [](PeopleCenter& center) {
              center.refresh();
              // Polls at once after an accepted code instead of leaving it to the 30 s timer.
              center.pollStep();
            },
            std::move(done));
}

void PeopleCenter::decline(const drive::IncomingAsk& ask) {
  // The row goes at once, without waiting for the engine; the sample stops after this step.
  std::erase_if(waiting, [&](const drive::IncomingAsk& a) { return a.id == ask.id; });
  changed();
  if (!engine_) return;
  auto engine = engine_;
  links_.background([engine, id = ask.id] { engine->decline(id); }, [] {});
}

void PeopleCenter::unlock(const drive::LockedShare& share, const std::string& code, Done done) {
  // Copies the code and the id into the task, because the caller's references may be gone when it
  // runs.
  checkCode([code, id = share.id](drive::PeopleEngine& engine) { engine.unlock(id, code); },
            [](PeopleCenter& center) { center.refresh(); }, std::move(done));
}

void PeopleCenter::removeIncoming(const drive::IncomingShare& share) {
  if (isSample_) {
    std::erase_if(incoming,
                  [&](const drive::IncomingShare& s) { return s.item.id == share.item.id; });
    changed();
    return;
  }
  // Called directly on the main thread, so the refresh that follows already reads the shortened
  // list and queues the file without this share.
  if (engine_) engine_->removeIncoming(share.item.id);
  refresh();
}

// ---------------------------------------------------------------- places

PeopleCenter::Place PeopleCenter::localURL(const drive::IncomingShare& share) const {
  // Prefers the written list, because the place names are worked out from all its entries
  // together. The result is root/person/item plus the person's folder. It is a computed path and
  // need not exist, so callers test it before use.
  std::optional<Drive> drive = links_.drive ? links_.drive() : std::nullopt;
  fs::path root = (drive ? drive->mountPoint : fs::path()) / drive::SharedList::folderName;
  std::optional<drive::SharedList> list;
  if (drive) list = drive::SharedList::read(drive->stateDir.string());
  if (list) {
    auto places = drive::shared_places::places(list->entries);
    if (auto found = places.find(share.item.id); found != places.end()) {
      fs::path folder = root / found->second.person;
      return {folder, folder / found->second.item};
    }
  }
  // Not listed yet: the names the volume would give it, never a way out of the folder.
  drive::SharedList::Entry entry{share.item, share.from, share.fromName, share.received};
  fs::path folder = root / drive::shared_places::displayName(entry);
  return {folder, folder / drive::shared_places::cleanName(share.item.name)};
}

bool PeopleCenter::placeInside(const fs::path& path) const {
  std::optional<Drive> drive = links_.drive ? links_.drive() : std::nullopt;
  if (!drive) return false;
  // Links are resolved before comparing, so a shared item that is a link to somewhere else on the
  // computer is not accepted.
  return inside(path, drive->mountPoint / drive::SharedList::folderName);
}

void PeopleCenter::reveal(const drive::IncomingShare& share) const {
  std::optional<Drive> drive = links_.drive ? links_.drive() : std::nullopt;
  if (!drive || !drive->mounted) return;
  Place place = localURL(share);
  std::error_code error;
  // Falls back in three steps: the item shown in its folder, then the person's folder, then the
  // folder of all shares. An item that exists but leads outside is treated like a missing one.
  if (fs::exists(place.item, error) && placeInside(place.item)) {
    if (links_.reveal) links_.reveal(place.item);
  } else if (fs::exists(place.folder, error) && placeInside(place.folder)) {
    if (links_.open) links_.open(place.folder);
  } else if (links_.open) {
    links_.open(drive->mountPoint / drive::SharedList::folderName);
  }
}

void PeopleCenter::open(const drive::IncomingShare& share) const {
  std::optional<Drive> drive = links_.drive ? links_.drive() : std::nullopt;
  if (!drive || !drive->mounted) return;
  Place place = localURL(share);
  std::error_code error;
  if (fs::exists(place.item, error) && placeInside(place.item)) {
    if (links_.open) links_.open(place.item);
    return;
  }
  // The item is not there or leads outside, so reveal() looks again and shows the nearest folder
  // instead.
  reveal(share);
}

// ---------------------------------------------------------------- sending into requests

std::vector<PeopleCenter::FileToSend> PeopleCenter::filesToSend(const std::vector<fs::path>& urls) {
  // Flattens the choice into files, each with the folder names it should keep. A file chosen
  // directly has an empty path; choosing /a/Trip turns /a/Trip/day1/x.jpg into the path {"Trip",
  // "day1"}. Choices that cannot be read are skipped.
  std::vector<FileToSend> result;
  for (const fs::path& url : urls) {
    std::error_code error;
    fs::file_status status = fs::status(url, error);
    if (error || !fs::exists(status)) continue;
    if (!fs::is_directory(status)) {
      std::uintmax_t size = fs::file_size(url, error);
      // A size that cannot be read counts as 0, which lowers the shown total but keeps the file in
      // the list.
      result.push_back({url, {}, error ? 0 : static_cast<std::uint64_t>(size)});
      continue;
    }
    const fs::path base = url.lexically_normal();
    // A trailing slash leaves no file name, so "/a/Trip/" takes its parent path "/a/Trip" first;
    // both spellings give "Trip".
    const std::string top = (base.has_filename() ? base : base.parent_path()).filename().string();
    fs::recursive_directory_iterator walk(url, error);
    if (error) continue;
    for (auto it = walk; it != fs::recursive_directory_iterator(); it.increment(error)) {
      if (error) break;
      const std::string name = it->path().filename().string();
      if (!name.empty() && name[0] == '.') {
        // Hidden files, and hidden folders with all they hold, are left out.
        if (it->is_directory(error)) it.disable_recursion_pending();
        continue;
      }
      std::error_code fileError;
      // The link test is needed besides the first one, which follows links and accepts a link to a
      // regular file.
      if (!it->is_regular_file(fileError) || it->is_symlink(fileError)) continue;
      FileToSend file{it->path(), {top}, 0};
      // Empty for a file directly in the chosen folder, so its path holds just the folder's own
      // name.
      fs::path relative = it->path().lexically_relative(url).parent_path();
      for (const fs::path& part : relative)
        if (!part.empty() && part != ".") file.path.push_back(part.string());
      std::uintmax_t size = it->file_size(fileError);
      file.size = fileError ? 0 : static_cast<std::uint64_t>(size);
      result.push_back(std::move(file));
      // Ends the whole listing, leaving out the rest of this folder and the choices after it.
      if (result.size() >= maxFiles) return result;
    }
  }
  return result;
}

void PeopleCenter::send(const std::vector<fs::path>& urls, const drive::IncomingRequest& request) {
  const std::string key = request.item.id;
  // One run per request: while one is active, a second send for the same request is ignored, not
  // queued.
  if (sendRuns_.contains(key) || urls.empty() || !links_.upload || !links_.background) return;
  auto run = std::make_shared<SendRun>();
  // sendRuns_ holds the run while it is active. lastRuns_ keeps it afterwards, so that the delayed
  // clearing below can tell whether a newer run has begun.
  sendRuns_[key] = run;
  lastRuns_[key] = run;
  // An empty entry shows the send at once, before the files have been counted.
  sending[key] = Sending{};
  changed();

  auto engine = engine_;
  auto upload = links_.upload;
  auto post = links_.post;
  std::weak_ptr<Alive> alive = alive_;
  // The uploading thread's own tally, read by the completion after the work has ended. The entry
  // in `sending` is changed on the main thread only.
  auto outcome = std::make_shared<Sending>();
  drive::SharedItem item = request.item;
  // Runs on the main thread when the controller is still there.
  auto onMain = [alive, post](std::function<void(PeopleCenter&)> task) {
    if (!post) return;
    post([alive, task = std::move(task)] {
      if (auto live = alive.lock(); live && live->owner) task(*live->owner);
    });
  };
  links_.background(
      [urls, key, run, item, engine, upload, onMain, outcome] {
        // Walked here and not in the caller, since a large folder would hold up the main thread.
        std::vector<FileToSend> files = filesToSend(urls);
        std::uint64_t total = 0;
        for (const FileToSend& f : files) total += f.size;
        outcome->files = static_cast<std::int64_t>(files.size());
        outcome->bytes = total;
        onMain([key, count = outcome->files, total](PeopleCenter& c) {
          // Looked up by key in each task instead of keeping a reference, because the entry may be
          // gone by the time the task runs.
          if (auto s = c.sending.find(key); s != c.sending.end()) {
            s->second = Sending{count, 0, total, 0, std::nullopt, false};
            c.changed();
          }
        });
        // Bytes of the finished files alone; progress within the current file is added on top.
        std::uint64_t sentBytes = 0;
        for (const FileToSend& f : files) {
          try {
            if (run->cancelled) throw Cancelled();
            // `bytes` counts within this file: with 10 MB finished and 3 MB of the next, 13 MB is
            // shown. Lower or repeated values are dropped, so the bar does not move back. The
            // callback refers to locals of this loop and may be called only while upload() runs;
            // it stops the upload by throwing.
            upload(f.url, f.path, item, [&, key, onMain](std::uint64_t bytes) {
              if (run->cancelled) throw Cancelled();
              onMain([key, value = sentBytes + bytes](PeopleCenter& c) {
                if (auto s = c.sending.find(key); s != c.sending.end() && s->second.sent < value) {
                  s->second.sent = value;
                  c.changed();
                }
              });
            });
          } catch (...) {
            // Asks the flag, not the exception's type, because the uploader may turn Cancelled
            // into an error of its own. A stop during the third of five files gives "Stopped after
            // 2 of 5."
            if (run->cancelled)
              outcome->problem = "Stopped after " + std::to_string(outcome->done) + " of " +
                                 std::to_string(files.size()) + ".";
            else
              outcome->problem = sendFailure(std::current_exception());
            break;
          }
          // Adds the size found when the files were listed, and only after the upload returned, so
          // a broken file adds nothing to the tally.
          sentBytes += f.size;
          ++outcome->done;
          onMain([key, done = outcome->done, sentBytes](PeopleCenter& c) {
            if (auto s = c.sending.find(key); s != c.sending.end()) {
              s->second.done = done;
              s->second.sent = sentBytes;
              c.changed();
            }
          });
        }
        outcome->sent = sentBytes;
        if (files.empty()) outcome->problem = "There were no files in what you chose.";
        // Reported for stopped and failed runs too, with the files that did get through.
        if (engine) engine->sent(outcome->done, sentBytes, key);
      },
      [this, alive, key, run, outcome] {
        auto live = alive.lock();
        if (!live || !live->owner) return;
        // Frees the request for a new send before the watchers are told that this one has
        // finished.
        sendDone(key, run);
        if (auto s = sending.find(key); s != sending.end()) {
          s->second.problem = outcome->problem;
          s->second.finished = true;
        }
        refresh();
        // Needed besides refresh(), which returns without telling anyone when there is no engine.
        changed();
        // A run with a problem stays on screen until clearSending() or a new send replaces it.
        if (outcome->problem || !links_.background) return;
        // A clean run stays shown a moment, unless a newer run took its place.
        links_.background([wait = links_.finishedFor] { std::this_thread::sleep_for(wait); },
                          [this, alive, key, run] {
                            auto l = alive.lock();
                            // If the person sent again during the wait, lastRuns_ holds the newer
                            // run, and its entry must stay.
                            if (!l || !l->owner || lastRuns_[key] != run) return;
                            sending.erase(key);
                            changed();
                          });
      });
}

void PeopleCenter::sendDone(const std::string& key, const std::shared_ptr<SendRun>& run) {
  // Compares the run as well as the key, so a finished run cannot remove the entry of another one.
  if (auto found = sendRuns_.find(key); found != sendRuns_.end() && found->second == run)
    sendRuns_.erase(found);
}

void PeopleCenter::stopSending(const drive::IncomingRequest& request) {
  // Only raises the flag. The run stays active until its thread notices and the completion removes
  // it, so a new send is refused until then.
  if (auto found = sendRuns_.find(request.item.id); found != sendRuns_.end())
    found->second->cancelled = true;
}

void PeopleCenter::clearSending(const drive::IncomingRequest& request) {
  // A running send keeps its entry, which its progress tasks still update; stop it first.
  if (sendRuns_.contains(request.item.id)) return;
  if (sending.erase(request.item.id)) changed();
}

void PeopleCenter::removeRequest(const drive::IncomingRequest& request) {
  // Stopped first, so that files do not go on uploading into a request the person has removed.
  stopSending(request);
  if (isSample_) {
    std::erase_if(asked,
                  [&](const drive::IncomingRequest& r) { return r.item.id == request.item.id; });
    changed();
    return;
  }
  if (engine_) engine_->removeAsked(request.item.id);
  refresh();
}

// ---------------------------------------------------------------- sample

std::unique_ptr<PeopleCenter> PeopleCenter::sample(bool empty) {
  auto center = std::make_unique<PeopleCenter>(Links{});
  // Keeps start() from opening an engine; removal and forgetting then edit the lists directly.
  center->isSample_ = true;
  if (empty) return center;
  using namespace std::chrono;
  const auto now = system_clock::now();
  const auto day = hours(24);
  drive::Person mia = drive::Person::sample("mia.koller@example.com", "Mia Koller", now - day * 40);
  drive::Person tom = drive::Person::sample("tom.reyes@example.org", "Tom Reyes", now - day * 9);
  center->people = {mia, tom};
  center->pending = {drive::PendingCode::sample("lena.ortiz@example.net", "W2PJ6TB8NQ4C", "s3",
                                                now - hours(1), false)};
  drive::IncomingShare i1 = drive::IncomingShare::sample("i1", "Holiday Photos", true, mia.email,
                                                         mia.name, now - minutes(30));
  drive::IncomingShare i2 = drive::IncomingShare::sample("i2", "Lease Agreement.pdf", false,
                                                         tom.email, tom.name, now - day * 2);
  center->incoming = {i1, i2};
  center->waiting = {
      drive::IncomingAsk::sample("a1", "sam.patel@example.com", "Sam Patel", now - minutes(10))};
  center->asked = {drive::IncomingRequest::sample("r1", "Receipts", "The ones from March, please.",
                                                  mia.email, mia.name, 6, 0, 0, now - minutes(15)),
                   drive::IncomingRequest::sample("r2", "Band Recordings", std::nullopt, tom.email,
                                                  tom.name, 13, 2, 4'800'000, now - day)};
  // Shows 2 of 5 files and 520 MB of 1.24 GB. There is no matching entry in sendRuns_, so the
  // numbers stand still and clearSending() can remove them.
  center->sending["r2"] = Sending{5, 2, 1'240'000'000, 520'000'000, std::nullopt, false};
  return center;
}

}  // namespace brevanto
