// Checking, tidying and finishing a move.
#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "DriveCore/move/StoreMove.h"
#include "DriveCore/platform/CancellationToken.h"
#include "DriveCore/platform/SlidingWindow.h"

namespace drive {

namespace {

constexpr int kComparisons = 6;

}  // namespace

StoreMove::Check StoreMove::check(BlobStore& from, BlobStore& to, int sample,
                                  const std::vector<std::string>& always) {
  std::vector<BlobInfo> source;
  from.listEach("", [&](std::vector<BlobInfo>& page) {
    for (BlobInfo& object : page)
      if (isDrives(object.key)) source.push_back(std::move(object));
  });
  std::map<std::string, std::uint64_t> destination;
  to.listEach("", [&](std::vector<BlobInfo>& page) {
    for (BlobInfo& object : page)
      if (isDrives(object.key)) destination[std::move(object.key)] = object.size;
  });

  // Keys and sizes first, so a missing or resized object is found without reading contents.
  Check result;
  for (const BlobInfo& object : source) {
    auto found = destination.find(object.key);
    if (found == destination.end()) throw Problem::missing(object.key);
    const std::uint64_t size = found->second;
    destination.erase(found);
    if (size != object.size) throw Problem::differs(object.key);
    ++result.objects;
    result.bytes += object.size;
  }
  if (!destination.empty()) throw Problem::differs(destination.begin()->first);

  std::set<std::string> chosen(always.begin(), always.end());
  chosen.insert(head);
  std::vector<std::string> candidates;
  for (const BlobInfo& object : source)
    if (!chosen.count(object.key)) candidates.push_back(object.key);
  std::random_device random;
  std::shuffle(candidates.begin(), candidates.end(), random);
  const std::size_t drawn =
      sample <= 0 ? 0 : std::min(candidates.size(), static_cast<std::size_t>(sample));
  chosen.insert(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(drawn));
  const std::vector<std::string> keys(chosen.begin(), chosen.end());  // sorted

  runSlidingWindow(keys.size(), kComparisons, [&](std::size_t i) {
    // Both reads at once; the destination's runs under the same cancellation as this task.
    Bytes there;
    std::exception_ptr thereFailed;
    Bytes here;
    {
      std::jthread reader([&, token = CancellationToken::current()] {
        CancellationToken::Scope scope(token);
        try {
          there = to.get(keys[i]);
        } catch (...) {
          thereFailed = std::current_exception();
        }
      });
      here = from.get(keys[i]);
    }
    if (thereFailed) std::rethrow_exception(thereFailed);
    if (here != there) throw Problem::differs(keys[i]);
  });
  result.compared = static_cast<std::int64_t>(keys.size());
  return result;
}

void StoreMove::tidy(const Plan& plan, BlobStore& to, const std::string& driveID) {
  std::vector<std::string> keys;
  for (const BlobInfo& object : plan.extra)
    if (object.key != head && isDrives(object.key)) keys.push_back(object.key);
  if (keys.empty()) return;
  // Without this drive's marker the objects are not the move's to remove: another drive's,
  // or, after finish, the live objects of the drive itself.
  if (markerDrive(to) != driveID) throw Problem::notThisMove();
  to.deleteMany(keys);
}

void StoreMove::finish(BlobStore& to, const std::string& driveID) {
  if (std::optional<std::string> owner = markerDrive(to); owner && *owner != driveID)
    throw Problem::notThisMove();
  to.remove(marker);
}

}  // namespace drive
