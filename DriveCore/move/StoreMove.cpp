#include "DriveCore/move/StoreMove.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <mutex>
#include <set>
#include <string_view>

#include "DriveCore/common/Errors.h"
#include "DriveCore/platform/CancellationToken.h"
#include "DriveCore/platform/SlidingWindow.h"

namespace drive {

namespace {

std::uint64_t sizeOf(const std::vector<BlobInfo>& objects) {
  std::uint64_t total = 0;
  for (const BlobInfo& object : objects) total += object.size;
  return total;
}

// A signed 64-bit decimal: one optional sign, then digits only, within range.
bool isChunkIndex(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  const std::string number = (text.front() == '-' ? "-" : "") + std::string(digits);
  std::int64_t value;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  return error == std::errc() && end == number.data() + number.size();
}

}  // namespace

std::uint64_t StoreMove::Plan::copyBytes() const { return sizeOf(copy); }
std::uint64_t StoreMove::Plan::allBytes() const { return sizeOf(all); }

StoreMove::Problem::Problem(Kind kind, std::int64_t objects, std::string key, std::string text)
    : kind_(kind), objects_(objects), key_(std::move(key)), text_(std::move(text)) {}

StoreMove::Problem StoreMove::Problem::notEmpty(std::int64_t objects) {
  return Problem(Kind::notEmpty, objects, {},
                 "the storage to move to already holds " + std::to_string(objects) +
                     " objects that are not from this move");
}

StoreMove::Problem StoreMove::Problem::differs(const std::string& key) {
  return Problem(Kind::differs, 0, key, key + " is not the same in both");
}

StoreMove::Problem StoreMove::Problem::missing(const std::string& key) {
  return Problem(Kind::missing, 0, key, key + " is missing from the storage moved to");
}

StoreMove::Problem StoreMove::Problem::noCatalog() {
  return Problem(Kind::noCatalog, 0, {}, "the storage to move from has no catalog");
}

StoreMove::Problem StoreMove::Problem::notThisMove() {
  return Problem(Kind::notThisMove, 0, {},
                 "the storage to move to does not hold this drive's unfinished move");
}

bool StoreMove::isDrives(std::string_view key) {
  if (key == head) return true;
  const std::size_t first = key.find('/');
  if (first == std::string_view::npos) return false;
  const std::size_t second = key.find('/', first + 1);
  if (second == std::string_view::npos) return false;
  if (key.find('/', second + 1) != std::string_view::npos) return false;
  return key.substr(0, first) == "c" && second > first + 1 && isChunkIndex(key.substr(second + 1));
}

std::optional<std::string> StoreMove::markerDrive(BlobStore& store) {
  try {
    const Bytes content = store.get(marker);
    return std::string(content.begin(), content.end());
  } catch (const BlobError& error) {
    if (!error.isNotFound()) throw;
    return std::nullopt;
  }
}

StoreMove::Plan StoreMove::plan(BlobStore& from, BlobStore& to, const std::string& driveID,
                                bool othersAllowed) {
  Plan plan;
  from.listEach("", [&](std::vector<BlobInfo>& page) {
    for (BlobInfo& object : page)
      (isDrives(object.key) ? plan.all : plan.left).push_back(std::move(object));
  });

  // Of the destination only what planning needs is kept: its drive objects.
  bool hasMarker = false;
  std::int64_t considered = 0;
  std::int64_t others = 0;
  std::vector<BlobInfo> theirs;
  to.listEach("", [&](std::vector<BlobInfo>& page) {
    for (BlobInfo& object : page) {
      if (object.key == marker) {
        hasMarker = true;
        ++considered;
      } else if (isDrives(object.key)) {
        ++considered;
        theirs.push_back(std::move(object));
      } else if (!othersAllowed) {
        ++considered;
        ++others;
      }
    }
  });

  std::map<std::string_view, std::uint64_t> there;
  if (considered > 0) {
    // Only this drive's own unfinished move may already have put drive objects there.
    const bool ours = hasMarker && markerDrive(to) == driveID;
    if (!ours) throw Problem::notEmpty(considered);
    if (others > 0) throw Problem::notEmpty(others);
    for (const BlobInfo& object : theirs) there[object.key] = object.size;
  }

  std::set<std::string_view> sourceKeys;
  bool hasHead = false;
  for (const BlobInfo& object : plan.all) {
    sourceKeys.insert(object.key);
    if (object.key == head) {
      hasHead = true;
      plan.copy.push_back(object);
      continue;
    }
    auto found = there.find(object.key);
    if (found == there.end() || found->second != object.size) {
      plan.copy.push_back(object);
    } else {
      ++plan.there;
      plan.thereBytes += object.size;
    }
  }
  if (!hasHead) throw Problem::noCatalog();

  for (BlobInfo& object : theirs)
    if (!sourceKeys.count(object.key)) plan.extra.push_back(std::move(object));

  std::sort(plan.copy.begin(), plan.copy.end(), [](const BlobInfo& a, const BlobInfo& b) {
    if ((a.key == head) != (b.key == head)) return b.key == head;
    return a.key < b.key;
  });
  return plan;
}

void StoreMove::copy(const Plan& plan, BlobStore& from, BlobStore& to, const std::string& driveID,
                     int parallel, const Write& write, const Progress& progress) {
  if (std::optional<std::string> owner = markerDrive(to); owner && *owner != driveID)
    throw Problem::notThisMove();
  // The marker goes first: from now on planning again accepts what this move wrote.
  to.put(marker, bytesOf(driveID));

  std::vector<const BlobInfo*> work;
  bool copiesHead = false;
  for (const BlobInfo& object : plan.copy) {
    if (object.key == head)
      copiesHead = true;
    else
      work.push_back(&object);
  }

  std::mutex lock;  // guards done and bytes
  std::int64_t done = 0;
  std::uint64_t bytes = 0;
  const auto store = [&](const std::string& key, const Bytes& data) {
    if (write)
      write(key, data);
    else
      to.put(key, data);
  };
  const auto count = [&](std::uint64_t length) {
    std::int64_t doneNow;
    std::uint64_t bytesNow;
    {
      std::lock_guard<std::mutex> guard(lock);
      doneNow = ++done;
      bytesNow = bytes += length;
    }
    if (progress) progress(doneNow, bytesNow);
  };

  runSlidingWindow(work.size(), parallel, [&](std::size_t i) {
    const std::string& key = work[i]->key;
    const Bytes data = from.get(key);
    store(key, data);
    count(data.size());
  });

  if (!copiesHead) return;
  // The head last: a destination whose head is in place holds every chunk it names.
  const Bytes sourceHead = from.get(head);
  bool same = false;
  try {
    same = to.get(head) == sourceHead;
  } catch (const CancelledError&) {
    throw;
  } catch (...) {
    // Unreadable there counts as absent: the source's head is written.
  }
  if (!same) store(head, sourceHead);
  count(sourceHead.size());
}

}  // namespace drive
