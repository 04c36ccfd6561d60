/*
 * Presents shares received from others as a folder tree whose contents are fetched from a website
 * and opened on use; a second, empty implementation answers each query with notFound. The local
 * share list and the fetched manifests are the source, and rebuild() derives the whole tree from
 * them. Queries first reload the list if its file changed, then answer under one lock. children()
 * and lookup() release that lock while manifests are fetched and consult the tree again
 * afterwards. read() copies what it needs from the tree and then works chunk by chunk, through a
 * cache of sealed pieces when there is one.
 */
#include "FileSystemExtension/SharedTree.h"

#include "DriveCore/common/Errors.h"

namespace mountelle {

SharedTree::Node EmptySharedTree::node(std::uint64_t) { throw drive::DriveError::notFound(); }

std::vector<SharedTree::Node> EmptySharedTree::children(std::uint64_t) {
  throw drive::DriveError::notFound();
}

std::optional<SharedTree::Node> EmptySharedTree::lookup(std::uint64_t, std::string_view) {
  throw drive::DriveError::notFound();
}

drive::Bytes EmptySharedTree::read(std::uint64_t, std::int64_t, std::int64_t) {
  throw drive::DriveError::notFound();
}

}  // namespace mountelle

// ---- ListedSharedTree -----------------------------------------------------------------------

#include <sys/stat.h>
#include <syslog.h>

#include <algorithm>
#include <cstring>
#include <future>

#include "DriveCore/cache/ChunkCache.h"
#include "DriveCore/common/Hex.h"
#include "DriveCore/common/NameKey.h"
#include "DriveCore/common/Sha256.h"
#include "DriveCore/keys/ChunkCipher.h"
#include "DriveCore/platform/ThreadTracker.h"
#include "DriveCore/platform/Url.h"
#include "DriveCore/platform/WorkQueue.h"
#include "DriveCore/sharing/SharedList.h"
#include "DriveCore/sharing/SharedReader.h"

namespace mountelle {

using drive::DriveError;
using drive::ShareManifest;
using drive::SharedList;

namespace {

constexpr std::uint64_t kDriveRoot = 2;
constexpr std::uint64_t kChunk = drive::ChunkCipher::chunkSize;

std::string asciiLower(std::string text) {
  // The cast to unsigned char is needed: where char is signed, bytes above 127 are negative, and
  // std::tolower is undefined for those.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Nanoseconds since 1970, clamped rather than overflowing.
std::int64_t nanosOf(drive::ShareDate date) {
  // Counting in double cannot overflow, and the bounds below keep the final cast inside the 64-bit
  // range, where it is defined. The price is precision: for dates around 2020 the result is a
  // multiple of 256 ns.
  const auto ns = std::chrono::duration_cast<std::chrono::duration<double, std::nano>>(
                      date.time_since_epoch())
                      .count();
  if (ns >= 9.2e18) return INT64_MAX;
  if (ns <= -9.2e18) return INT64_MIN;
  return static_cast<std::int64_t>(ns);
}

std::int64_t nanosOfMillis(std::int64_t ms) {
  // Compared before multiplying, since signed overflow is undefined. The largest value that is
  // still scaled is 9223372036854 ms; one more gives INT64_MAX.
  if (ms > INT64_MAX / 1'000'000) return INT64_MAX;
  if (ms < INT64_MIN / 1'000'000) return INT64_MIN;
  return ms * 1'000'000;
}

// The plain length the sealed piece `i` of the file must open to: a patch's own size, or the
// content's chunk there. None when the manifest promises what no chunk can hold.
std::optional<std::uint64_t> plainLengthOf(const ShareManifest::File& file, std::uint64_t i) {
  if (file.stream.value_or(false) && file.patches) {
    if (auto patch = file.patches->find(std::to_string(i)); patch != file.patches->end()) {
      if (patch->second.size > kChunk) return std::nullopt;
      return patch->second.size;
    }
  }
  // A file of two and a half chunks gives a full chunk for pieces 0 and 1 and half a chunk for
  // piece 2. The caller must keep i at or below (size - 1) / kChunk, or the subtraction wraps
  // around.
  return std::min(kChunk, file.size - i * kChunk);
}

// A file that cannot be examined gives none, which compares unequal to any time. The list file
// appearing or vanishing therefore counts as a change, while a file that stays absent does not.
std::optional<std::pair<std::int64_t, std::int64_t>> stampOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return std::make_pair(static_cast<std::int64_t>(info.st_mtim.tv_sec),
                        static_cast<std::int64_t>(info.st_mtim.tv_nsec));
}

}  // namespace

// What the tree knows, guarded by `lock`. `list`, `listings` and `gone` are the inputs; `nodes`
// and `kids` are derived from them and are replaced together by rebuild(), so a change to an input
// shows only after a rebuild.
struct ListedSharedTree::State {
  struct Listing {
    ShareManifest manifest;
    Steady::time_point fetched;
  };
  struct Backoff {
    int failures = 0;
    Steady::time_point until;
  };
  // One node with its source. `share` and `file` are set for files; the root, people and folders
  // leave both empty.
  struct Held {
    Node node;
    std::optional<std::string> share;
    std::optional<ShareManifest::File> file;
  };

  std::mutex lock;
  SharedList list;
  std::optional<std::pair<std::int64_t, std::int64_t>> listStamp;
  Steady::time_point listChecked = Steady::time_point::min();
  std::map<std::string, Listing> listings;
  std::map<std::string, Backoff> backoff;
  // Shares whose fetch ended in a SharedProblem. They are hidden from the tree and not fetched
  // again while their entry stays in the list.
  std::set<std::string> gone;
  std::map<std::uint64_t, Held> nodes;
  // Children by parent id. A parent without children has no entry here, so a missing key means an
  // empty folder or a file, not an unknown node.
  std::map<std::uint64_t, std::vector<std::uint64_t>> kids;
  std::chrono::milliseconds freshFor{60'000};
};

// The id depends on nothing but kind and key, so a node keeps it across rebuilds and restarts. The
// first eight digest bytes are read big-endian and cut to 62 bits. The kind keeps, say, a person
// and a share with equal keys apart, and a zero result becomes rootID + 1 so that no other node
// takes the root's id.
std::uint64_t ListedSharedTree::nodeID(std::string_view kind, std::string_view key) {
  const std::string text = std::string(kind) + ":" + std::string(key);
  const drive::Sha256Digest digest = drive::Sha256::digest(text.data(), text.size());
  std::uint64_t h = 0;
  for (int i = 0; i < 8; ++i) h = (h << 8) | digest[static_cast<std::size_t>(i)];
  const std::uint64_t low = h & ((std::uint64_t{1} << 62) - 1);
  return low != 0 ? low + rootID : rootID + 1;
}

ListedSharedTree::ListedSharedTree(std::string stateDir, std::uint64_t budget,
                                   ReaderMaker makeReader)
    : stateDir_(std::move(stateDir)),
      makeReader_(makeReader ? std::move(makeReader) : ReaderMaker([](const std::string& site) {
        return drive::SharedReader(site);
      })),
      state_(std::make_unique<State>()),
      threads_(std::make_unique<drive::ThreadTracker>()),
      fetchers_(std::make_unique<drive::WorkQueue>(*threads_, "shared.fetch", fetchWorkers)) {
  try {
    // Copies of what the website keeps: no syncs needed; every chunk is opened on use.
    cache_ = std::make_unique<drive::ChunkCache>(stateDir_ + "/shared-cache", budget,
                                                 drive::ChunkCache::Durability::none);
  } catch (const std::exception&) {
    cache_.reset();  // reads go to the website each time
  }
  // Forced, because an absent list file gives the same empty stamp that listStamp starts with: an
  // unforced call would return before rebuild(), and not even the root node would exist.
  reloadList(true);
}

ListedSharedTree::~ListedSharedTree() {
  fetchers_->close();
  // Idle workers end at once; a fetch under way ends within the reader's own time-out.
  threads_->close(std::chrono::seconds(10));
}

void ListedSharedTree::setFreshFor(std::chrono::milliseconds freshFor) {
  std::lock_guard<std::mutex> guard(state_->lock);
  state_->freshFor = freshFor;
}

void ListedSharedTree::reloadList(bool force) {
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    const Steady::time_point now = Steady::now();
    // The test against min() comes first because subtracting that value from the current time
    // would overflow. Setting listChecked before the file is examined also lets concurrent callers
    // return at once and use the tree as it stands.
    if (!force && state_->listChecked != Steady::time_point::min() &&
        now - state_->listChecked <= std::chrono::milliseconds(500)) {
      return;
    }
    state_->listChecked = now;
  }
  const std::string path = stateDir_ + "/" + SharedList::fileName;
  // Taken before the file is read. If the file is replaced in between, the older stamp is stored
  // with the newer content, and a later check reloads once more instead of missing the change.
  const auto stamp = stampOf(path);
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    if (!force && stamp == state_->listStamp) return;
  }
  SharedList list = SharedList::read(stateDir_).value_or(SharedList{});
  std::lock_guard<std::mutex> guard(state_->lock);
  state_->listStamp = stamp;
  state_->list = std::move(list);
  std::set<std::string> ids;
  for (const SharedList::Entry& e : state_->list.entries) ids.insert(e.item.id);
  std::erase_if(state_->listings, [&](const auto& p) { return !ids.contains(p.first); });
  // A share that leaves the list loses its mark, so it is fetched afresh should it be listed
  // again.
  std::erase_if(state_->gone, [&](const std::string& id) { return !ids.contains(id); });
  rebuild();
}

// Derives the tree from the list, the listings and the gone marks. The caller holds the lock. The
// levels are the root, one folder per sender, the shares, and then the paths inside shared
// folders.
void ListedSharedTree::rebuild() {
  State& s = *state_;
  std::map<std::uint64_t, State::Held> nodes;
  std::map<std::uint64_t, std::vector<std::uint64_t>> kids;
  const auto add = [&](State::Held held) {
    const std::uint64_t id = held.node.id;
    // The first node with an id wins. The path loop below relies on this: files in the same
    // directory each add that directory again, and it must be listed under its parent once.
    if (nodes.contains(id)) return;
    kids[held.node.parent].push_back(id);
    nodes.emplace(id, std::move(held));
  };
  std::int64_t latest = 0;
  for (const SharedList::Entry& e : s.list.entries) latest = std::max(latest, nanosOf(e.received));
  add({Node{rootID, kDriveRoot, folderName, true, 0, s.list.entries.empty() ? 0 : latest}, {}, {}});

  std::vector<SharedList::Entry> visible;
  for (const SharedList::Entry& e : s.list.entries) {
    if (!s.gone.contains(e.item.id)) visible.push_back(e);
  }
  const auto names = drive::shared_places::places(visible);
  std::map<std::string, std::vector<const SharedList::Entry*>> groups;
  // Senders whose addresses differ only in letter case share one folder. The groups point into
  // `visible`, which must not change from here on.
  for (const SharedList::Entry& e : visible) groups[asciiLower(e.from)].push_back(&e);
  for (auto& [key, group] : groups) {
    const auto firstName = names.find(group.front()->item.id);
    const std::string person = firstName != names.end()
                                   ? firstName->second.person
                                   : drive::shared_places::displayName(*group.front());
    std::int64_t newest = INT64_MIN;
    for (const auto* e : group) newest = std::max(newest, nanosOf(e->received));
    const std::uint64_t personID = nodeID("p", key);
    add({Node{personID, rootID, person, true, 0, newest}, {}, {}});
    std::stable_sort(group.begin(), group.end(),
                     [](const auto* a, const auto* b) { return a->received < b->received; });
    for (const SharedList::Entry* e : group) {
      const std::string& share = e->item.id;
      const auto named = names.find(share);
      const std::string name =
          named != names.end() ? named->second.item : drive::shared_places::cleanName(e->item.name);
      const auto listing = s.listings.find(share);
      const std::int64_t received = nanosOf(e->received);
      if (e->item.folder) {
        const std::uint64_t folderID = nodeID("s", share);
        add({Node{folderID, personID, name, true, 0, received}, {}, {}});
        // A shared folder is shown before its manifest has arrived, just without content. A single
        // shared file has to wait, since its size and time come from the manifest.
        if (listing == s.listings.end()) continue;
        for (const ShareManifest::File& f : listing->second.manifest.files) {
          std::vector<std::string> parts;
          bool usable = true;
          // Splits at slashes and drops empty parts: "a//b" gives "a" and "b", and a path of
          // slashes alone gives no parts and is skipped below.
          for (std::size_t start = 0; start <= f.path.size();) {
            std::size_t slash = f.path.find('/', start);
            if (slash == std::string::npos) slash = f.path.size();
            if (slash > start) parts.push_back(f.path.substr(start, slash - start));
            start = slash + 1;
          }
          for (const std::string& part : parts) {
            // Names the volume cannot show as one entry are left out, with what is below them.
            if (part == "." || part == ".." || part.size() > 255 || part.find('\0') != std::string::npos ||
                std::any_of(part.begin(), part.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
              usable = false;
            }
          }
          if (parts.empty() || !usable) continue;
          std::uint64_t parent = folderID;
          std::string prefix;
          for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            prefix += "/" + parts[i];
            // Keyed by the path from the share down, so directories of the same name in different
            // places get different ids. For "a/b/c.txt" this adds "/a" and then "/a/b", each the
            // parent of what follows.
            const std::uint64_t id = nodeID("d", share + prefix);
            add({Node{id, parent, parts[i], true, 0, received}, {}, {}});
            parent = id;
          }
          add({Node{nodeID("f", share + "/" + f.path), parent, parts.back(), false, f.size,
                    nanosOfMillis(f.modified)},
               share, f});
        }
      } else if (listing != s.listings.end() && !listing->second.manifest.files.empty()) {
        const ShareManifest::File& f = listing->second.manifest.files.front();
        add({Node{nodeID("f", share), personID, name, false, f.size, nanosOfMillis(f.modified)}, share, f});
      }
    }
  }
  for (auto& [id, list] : kids) std::sort(list.begin(), list.end());
  // Built aside and moved in at the end, so an exception during the work above leaves the previous
  // tree in place.
  s.nodes = std::move(nodes);
  s.kids = std::move(kids);
}

// Names the shares whose manifests decide what lies under `id`. The caller holds the lock. Nodes
// do not record which list entry a folder came from, so the ids are computed again from the
// entries and compared. A sender's folder needs the manifests of its single files, which are
// invisible without them; its shared folders show without.
std::vector<std::string> ListedSharedTree::sharesNeeded(std::uint64_t id) {
  State& s = *state_;
  std::vector<std::string> needed;
  if (id == rootID || !s.nodes.contains(id)) return needed;
  for (const SharedList::Entry& e : s.list.entries) {
    if (id == nodeID("p", asciiLower(e.from))) {
      if (!e.item.folder) needed.push_back(e.item.id);
    } else if (id == nodeID("s", e.item.id) || id == nodeID("f", e.item.id)) {
      needed.push_back(e.item.id);
    }
  }
  if (!needed.empty()) return needed;
  const State::Held& held = s.nodes.at(id);
  if (held.share) return {*held.share};
  // A directory inside a share is traced upwards until an ancestor is the share's own folder. If
  // none is met, nothing is asked for and the caller answers from the listings at hand.
  std::uint64_t current = id;
  for (int step = 0; step < 64; ++step) {
    for (const SharedList::Entry& e : s.list.entries) {
      if (current == nodeID("s", e.item.id)) return {e.item.id};
    }
    auto found = s.nodes.find(current);
    if (found == s.nodes.end()) break;
    current = found->second.node.parent;
  }
  return needed;
}

// Fetches the manifests that are missing or stale and rebuilds the tree. It takes the lock itself,
// so the caller must not hold it; the lock is free during the fetches, and other queries go on
// meanwhile. Shares that are gone, backing off or still fresh are passed over, and with none left
// the call returns without touching the network.
void ListedSharedTree::refresh(const std::vector<std::string>& shares) {
  std::vector<SharedList::Entry> due;
  std::string site;
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    const Steady::time_point now = Steady::now();
    for (const SharedList::Entry& e : state_->list.entries) {
      const std::string& id = e.item.id;
      if (std::find(shares.begin(), shares.end(), id) == shares.end() || state_->gone.contains(id)) continue;
      auto wait = state_->backoff.find(id);
      if (wait != state_->backoff.end() && wait->second.until > now) continue;
      auto listing = state_->listings.find(id);
      if (listing != state_->listings.end() && now - listing->second.fetched <= state_->freshFor) continue;
      due.push_back(e);
    }
    site = state_->list.site;
  }
  if (due.empty() || !drive::parseUrl(site)) return;
  std::optional<drive::SharedReader> reader;
  try {
    reader.emplace(makeReader_(site));
  } catch (const std::exception&) {
    return;  // a site the reader refuses: nothing is fetched
  }
  // children() and lookup() wait for this whole round, so each manifest gets one short attempt;
  // the backoff below decides when it is tried again.
  reader->attempts = 1;
  reader->timeout = std::chrono::seconds(5);
  struct Result {
    std::optional<ShareManifest> manifest;
    bool gone = false;
  };
  std::vector<std::future<Result>> running;
  for (const SharedList::Entry& e : due) {
    // Shared, so that a task the closing queue drops still breaks its promise: the wait
    // below then ends with a failure instead of hanging.
    auto task = std::make_shared<std::packaged_task<Result()>>([&reader, item = e.item] {
      Result r;
      try {
        r.manifest = reader->list(item);
      } catch (const drive::SharedProblem&) {
        r.gone = true;
      } catch (const std::exception&) {
      }
      return r;
    });
    running.push_back(task->get_future());
    bool queued = false;
    try {
      queued = fetchers_->submit([task] { (*task)(); });
    } catch (const std::system_error&) {
      queued = false;  // no thread to be had: the caller fetches it itself
    }
    if (!queued) (*task)();
  }
  std::vector<Result> results;
  // The tasks refer to the local `reader`, so every result must be collected before this function
  // returns.
  for (auto& f : running) {
    try {
      results.push_back(f.get());
    } catch (const std::future_error&) {
      results.push_back(Result{});  // dropped by a closing queue: a failed fetch
    }
  }
  std::lock_guard<std::mutex> guard(state_->lock);
  const Steady::time_point now = Steady::now();
  for (std::size_t i = 0; i < due.size(); ++i) {
    const std::string& id = due[i].item.id;
    if (results[i].manifest) {
      // A share may have left the list during the fetch. Its listing then adds no nodes, because
      // rebuild() starts from the list's entries, and the next reload removes it.
      state_->listings[id] = State::Listing{std::move(*results[i].manifest), now};
      state_->backoff.erase(id);
      continue;
    }
    auto& b = state_->backoff[id];
    // The wait doubles from 30 s and stays at 240 s: failures in a row give 30, 60, 120, 240, 240.
    // A success erases the entry, so the next failure starts at 30 s again.
    const int c = std::min(b.failures, 4);
    b.failures = c + 1;
    b.until = now + std::chrono::seconds(30) * (1 << std::min(c, 3));
    if (results[i].gone) {
      state_->gone.insert(id);
      state_->listings.erase(id);
    } else if (auto listing = state_->listings.find(id); listing != state_->listings.end()) {
      // The old listing keeps serving after a failed fetch. With the default of 60 s its fetch
      // time is set 50 s back, so it turns stale in 10 s; the backoff above still applies before
      // another attempt.
      listing->second.fetched = now + std::chrono::seconds(10) - state_->freshFor;
    }
  }
  rebuild();
}

bool ListedSharedTree::isEmpty() {
  reloadList(false);
  std::lock_guard<std::mutex> guard(state_->lock);
  // Counts list entries, not visible nodes: shares marked gone still make the list non-empty.
  return state_->list.entries.empty();
}

// Answers from memory and fetches nothing. Since listings start out empty, a file's id is unknown
// after a restart until its share's manifest has been fetched again, and then it is the same id as
// before.
SharedTree::Node ListedSharedTree::node(std::uint64_t id) {
  reloadList(false);
  std::lock_guard<std::mutex> guard(state_->lock);
  auto found = state_->nodes.find(id);
  if (found == state_->nodes.end()) throw DriveError::notFound();
  return found->second.node;
}

std::vector<SharedTree::Node> ListedSharedTree::children(std::uint64_t id) {
  reloadList(false);
  std::vector<std::string> needed;
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    auto found = state_->nodes.find(id);
    if (found == state_->nodes.end()) throw DriveError::notFound();
    if (!found->second.node.isFolder) throw DriveError::notDirectory();
    needed = sharesNeeded(id);
  }
  refresh(needed);
  // The tree may have been rebuilt while the lock was free, so nothing found earlier is reused. A
  // folder that vanished in the meantime gives an empty result.
  std::lock_guard<std::mutex> guard(state_->lock);
  std::vector<Node> out;
  if (auto kids = state_->kids.find(id); kids != state_->kids.end()) {
    for (std::uint64_t child : kids->second) {
      if (auto n = state_->nodes.find(child); n != state_->nodes.end()) out.push_back(n->second.node);
    }
  }
  return out;
}

std::optional<SharedTree::Node> ListedSharedTree::lookup(std::uint64_t parent, std::string_view name) {
  const std::string key = drive::nameKey(name);
  reloadList(false);
  // Reads the shared state without locking, so it must be called with the lock held. Both names go
  // through nameKey, so the comparison is on keys and not on the raw bytes.
  const auto search = [&]() -> std::optional<Node> {
    auto kids = state_->kids.find(parent);
    if (kids == state_->kids.end()) return std::nullopt;
    for (std::uint64_t child : kids->second) {
      auto n = state_->nodes.find(child);
      if (n != state_->nodes.end() && drive::nameKey(n->second.node.name) == key) return n->second.node;
    }
    return std::nullopt;
  };
  std::vector<std::string> needed;
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    if (!state_->nodes.contains(parent)) throw DriveError::notFound();
    // A name already in the tree is answered without a fetch, even from a stale listing. A miss
    // asks for a refresh and then searches once more.
    if (auto hit = search()) return hit;
    needed = sharesNeeded(parent);
  }
  refresh(needed);
  std::lock_guard<std::mutex> guard(state_->lock);
  return search();
}

drive::Bytes ListedSharedTree::read(std::uint64_t id, std::int64_t offset, std::int64_t length) {
  reloadList(false);
  ShareManifest::File file;
  drive::SharedItem item;
  std::string site;
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    auto found = state_->nodes.find(id);
    if (found == state_->nodes.end() || !found->second.share) throw DriveError::notFound();
    const SharedList::Entry* entry = nullptr;
    for (const SharedList::Entry& e : state_->list.entries) {
      if (e.item.id == *found->second.share) {
        entry = &e;
        break;
      }
    }
    if (!entry || !drive::parseUrl(state_->list.site)) throw DriveError::notFound();
    if (found->second.node.isFolder || !found->second.file) throw DriveError::isDirectory();
    // Copied, because the lock is released for the fetches and a rebuild in that time destroys the
    // nodes that `found` and `entry` lead to.
    file = *found->second.file;
    item = entry->item;
    site = state_->list.site;
  }
  const std::uint64_t size = file.size;
  if (offset < 0 || static_cast<std::uint64_t>(offset) >= size || length <= 0) return {};
  const std::uint64_t start = static_cast<std::uint64_t>(offset);
  // start < size, so this cannot overflow whatever size the manifest claims.
  const std::uint64_t end = start + std::min(static_cast<std::uint64_t>(length), size - start);
  drive::Bytes out;
  out.reserve(end - start);
  try {
    const drive::SharedReader reader = makeReader_(site);
    // Here end is greater than start, so end - 1 cannot wrap and the last index is the chunk that
    // holds the last wanted byte.
    for (std::uint64_t i = start / kChunk; i <= (end - 1) / kChunk; ++i) {
      const std::optional<drive::SharedPiece> piece = drive::SharedPiece::of(file, static_cast<std::int64_t>(i));
      const std::optional<std::uint64_t> promised = plainLengthOf(file, i);
      if (!piece || !promised) {
        // The sender's manifest lacks an id or key this chunk needs, or has them unreadable.
        syslog(LOG_WARNING,
               "shared file %llu of share %s: chunk %llu cannot be read from its manifest",
               static_cast<unsigned long long>(id), item.id.c_str(),
               static_cast<unsigned long long>(i));
        throw DriveError::ioError();
      }
      const std::uint64_t plainLength = *promised;
      std::optional<drive::Bytes> plain;
      if (cache_) {
        // The cache holds pieces still sealed, so a cached piece must open like a fetched one; a
        // damaged copy fails there and is fetched again.
        if (std::optional<drive::Bytes> sealed = cache_->get(piece->id, piece->at, plainLength + 16)) {
          try {
            plain = piece->open(*sealed);
          } catch (const std::exception&) {
            plain.reset();  // fetched again below
          }
        }
      }
      if (!plain) {
        const drive::Bytes sealed = reader.sealed(*piece, item);
        // Opened before it is stored: a piece that does not open throws here and never reaches the
        // cache.
        plain = piece->open(sealed);
        if (cache_) cache_->put(piece->id, piece->at, sealed);
      }
      const std::uint64_t chunkStart = i * kChunk;
      // A chunk shorter than the manifest promises would silently shorten the read: only
      // the file's last chunk may end early.
      if (plain->size() < plainLength && i != (size - 1) / kChunk) throw DriveError::ioError();
      // The wanted part, relative to this chunk. With chunks of C bytes, offset C - 10 and length
      // 20 take bytes C - 10 to C of chunk 0 and bytes 0 to 10 of chunk 1. If the last chunk ends
      // before the wanted start, `to` falls below `from` and the read fails.
      const std::uint64_t from = std::max(start, chunkStart) - chunkStart;
      const std::uint64_t to = std::min(chunkStart + plain->size(), end) - chunkStart;
      if (to < from) throw DriveError::ioError();
      out.insert(out.end(), plain->begin() + static_cast<std::ptrdiff_t>(from),
                 plain->begin() + static_cast<std::ptrdiff_t>(to));
    }
  } catch (const drive::SharedProblem& problem) {
    {
      std::lock_guard<std::mutex> guard(state_->lock);
      // The share disappears from the tree at once instead of at the next refresh, and this read
      // reports ENOENT.
      state_->gone.insert(item.id);
      state_->listings.erase(item.id);
      rebuild();
    }
    throw DriveError(ENOENT, problem.what());
  } catch (const DriveError&) {
    // Passed on unchanged, so that its own error code survives; the handler below turns other
    // failures into EIO.
    throw;
  } catch (const std::exception& error) {
    throw DriveError(EIO, error.what());
  }
  return out;
}

}  // namespace mountelle
