/*
 * Keeps the list of events on screen and carries out what the user chooses on it. refresh() is the
 * single place where the list is filled: it takes the time, gathers the sources through the links,
 * builds the events and drops those the chosen chip leaves out. Putting back goes either straight
 * through putBackOne() or waits in returning_ until confirm(). Function links are tested before
 * they are called, so a page with none of them still works.
 */
#include "Brevanto/activity/ActivityPage.h"

#include <sys/stat.h>

#include "Brevanto/manager/AppHelpers.h"

namespace brevanto {

const std::vector<ActivityPage::Chip>& ActivityPage::chips() {
  using Kind = ActivityEvent::Kind;
  static const std::vector<Chip> list = {{"All", std::nullopt},
                                         {"Freed Space", Kind::freed},
                                         {"Sharing", Kind::sharing},
                                         {"Uploads", Kind::uploads}};
  return list;
}

// The links are already called here, so what they reach must be ready before the page is made.
ActivityPage::ActivityPage(Links links) : links_(std::move(links)) { refresh(); }

void ActivityPage::refresh() {
  now_ = links_.now ? links_.now() : std::chrono::system_clock::now();
  if (links_.sample) {
    shown_ = sampleEvents(now_, links_.home);
  } else {
    const ActivitySources sources = links_.sources ? links_.sources() : ActivitySources{};
    const std::vector<UploadLog::Burst> bursts =
        links_.bursts ? links_.bursts() : std::vector<UploadLog::Burst>{};
    ActivityInputs inputs;
    // Only pointers are handed over, so both locals must live until activityEvents() returns.
    inputs.sources = &sources;
    inputs.bursts = &bursts;
    inputs.pending = links_.pending ? links_.pending() : 0;
    inputs.mountPoint = links_.mountPoint ? links_.mountPoint() : std::string();
    inputs.now = now_;
    inputs.home = links_.home;
    shown_ = activityEvents(inputs);
  }
  // Filtered in place: a long timeline is never copied.
  if (showing_)
    std::erase_if(shown_, [&](const ActivityEvent& event) { return event.kind != *showing_; });
}

void ActivityPage::appear() {
  shown();
  refresh();
}

void ActivityPage::shown() const {
  if (links_.shown) links_.shown();
}

bool ActivityPage::pick(std::optional<ActivityEvent::Kind> kind) {
  if (kind == showing_) return false;
  showing_ = kind;
  refresh();
  return true;
}

void ActivityPage::toggleOpen(const std::string& id) {
  // erase() returns 1 when the id was there, which closes the list; 0 means it was closed and is
  // now opened. A refresh leaves the ids alone, so a list stays open while its event keeps its id.
  if (!open_.erase(id)) open_.insert(id);
}

std::string ActivityPage::finderTarget(const std::string& path) const {
  // stat() follows links, so a link whose target is gone counts as nothing there.
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return path;
  return links_.mountPoint ? links_.mountPoint() : std::string();
}

void ActivityPage::showInFinder(const std::string& path) const {
  if (links_.reveal) links_.reveal(finderTarget(path));
}

bool ActivityPage::putBackEvent(const ActivityEvent& event) {
  if (event.moves.empty() || !links_.putBack) return false;
  if (event.moves.size() == 1) {
    putBackOne(event.moves.front());
    return false;
  }
  returning_ = event;
  return true;
}

void ActivityPage::confirm(bool goAhead) {
  std::optional<ActivityEvent> event = std::move(returning_);
  // A moved-from optional still counts as filled, so it is emptied by hand, before anything is put
  // back; a second confirm() then finds no event and does nothing.
  returning_.reset();
  if (goAhead && event) putBackAll(*event);
}

void ActivityPage::putBackAll(const ActivityEvent& event) {
  for (const OffloadRecord& record : event.moves) putBackOne(record);
}

void ActivityPage::putBackOne(const OffloadRecord& record) {
  // The made-up events have no real items behind them, so their put back stops here.
  if (links_.sample || !links_.putBack) return;
  links_.putBack(record);
}

std::optional<std::string> ActivityPage::message() const {
  return links_.message ? links_.message() : std::nullopt;
}

std::string ActivityPage::emptyText() const {
  return showing_ ? "Nothing of this kind has happened yet."
                  : "Nothing has happened yet. What you move off this computer, share and upload "
                    "is told here.";
}

std::string ActivityPage::questionTitle() const {
  if (!returning_) return "";
  return "Put " + std::to_string(returning_->moves.size()) + " things back on this computer?";
}

std::string ActivityPage::questionMessage() const {
  if (!returning_) return "";
  std::uint64_t total = 0;
  for (const OffloadRecord& record : returning_->moves) total += record.bytes;
  return "They go back where they were and take " + byteCountText(total) +
         " on this computer again. They stay in your drive too.";
}

std::string ActivityPage::showText(std::size_t count, bool open) {
  return (open ? "Hide the " : "Show the ") + std::to_string(count);
}

}  // namespace brevanto
