/*
 * Makes the page's model for a named shot without the running app: links with fixed answers go
 * into an ActivityPage, and the page into the same adapter the app uses. The page reads its links
 * while it is constructed, so all of them are set before that.
 */
#include "Brevanto/activity/ActivityShots.h"

#include "Brevanto/activity/ActivityAdapter.h"

namespace brevanto {

namespace {

constexpr const char* kHome = "/home/ann";

ActivitySources problemSources(ActivityDate now) {
  ActivitySources sources;
  OffloadRecord failed;
  failed.original = std::string(kHome) + "/Movies/Wedding Raw.mov";
  failed.bytes = 8'400'000'000;
  failed.stage = OffloadRecord::Stage::failed;
  failed.started = now - std::chrono::minutes(25);
  sources.moves.push_back(failed);
  OffloadRecord moving;
  moving.original = std::string(kHome) + "/Documents/Archive 2019";
  moving.bytes = 2'100'000'000;
  moving.stage = OffloadRecord::Stage::uploading;
  moving.started = now - std::chrono::minutes(3);
  sources.moves.push_back(moving);
  DropRecord drop;
  drop.id = "6F1C2B1E-0C7A-4F55-9E3B-1D2A3C4B5E6F";
  drop.place = "Photos";
  drop.label = "IMG_2231.HEIC";
  drop.state = DropRecord::State::failed;
  drop.problem = "There is no room left in your drive.";
  // Twenty-six hours back is never today: drawn at 10:00 it falls at 08:00 yesterday, drawn at
  // 01:00 at 23:00 the day before that.
  drop.date = now - std::chrono::hours(26);
  sources.drops.push_back(drop);
  return sources;
}

}  // namespace

std::optional<ActivityShot> activityShot(const std::string& name) {
  ActivityPage::Links links;
  links.home = kHome;
  links.mountPoint = [] { return std::string("/nonexistent/Brevanto"); };
  // Does nothing, but being set makes canPutBack() true.
  links.putBack = [](const OffloadRecord&) {};
  if (name == "activity" || name == "activity-open") {
    links.sample = true;
  } else if (name == "activity-empty") {
  } else if (name == "activity-problems") {
    links.sources = [] { return problemSources(std::chrono::system_clock::now()); };
    links.pending = [] { return std::int64_t{3}; };
    links.message = [] {
      return std::optional<std::string>(
          "Wedding Raw.mov couldn\u2019t be put back this time. It is still in the drive, and "
          "nothing else was changed.");
    };
  } else {
    return std::nullopt;
  }
  auto adapter = std::make_shared<ActivityAdapter>(std::make_unique<ActivityPage>(std::move(links)));
  if (name == "activity-open") adapter->page().toggleOpen("s4");
  QObject* object = adapter.get();
  // The property holds a bare pointer, so the shared adapter travels along in keep, which must
  // live as long as the view uses the model.
  return ActivityShot{{{"model", QVariant::fromValue(object)}}, adapter};
}

}  // namespace brevanto
