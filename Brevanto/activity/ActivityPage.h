// The activity page's state and decisions: the events to show (all, or one kind by its chip),
// their day sections, which events list their moved items, the confirmation before putting
// several items back, and the texts of the page. The page reads its sources afresh each time
// (refresh()); a view asks for rows by index, so a long timeline costs only what is shown.
// Plain C++; main thread.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Brevanto/activity/ActivityEvents.h"

namespace brevanto {

class ActivityPage {
 public:
  struct Links {
    // The sources of the timeline; none: no such events.
    std::function<ActivitySources()> sources;
    std::function<std::vector<UploadLog::Burst>()> bursts;
    std::function<std::int64_t()> pending;
    // The drive's folder as it is named now.
    std::function<std::string()> mountPoint;
    std::string home;
    std::function<ActivityDate()> now;
    // The free-up-space model: its one-line message and its put back. Without a put back the
    // page offers none.
    std::function<std::optional<std::string>()> message;
    std::function<void(const OffloadRecord&)> putBack;
    // Reveals a file or folder in the file manager.
    std::function<void(const std::string&)> reveal;
    // The page came on screen: the controllers read their sources afresh (the offload journal,
    // the share records) before the page reads them.
    std::function<void()> shown;
    // Draws the made-up events.
    bool sample = false;
  };

  struct Chip {
    std::string label;
    std::optional<ActivityEvent::Kind> kind;
  };
  static const std::vector<Chip>& chips();

  explicit ActivityPage(Links links);

  // Reads the sources again and applies the chosen chip.
  void refresh();
  // The page came on screen: the sources are brought up to date (shown()), then read. The
  // controllers may tell of their change while they catch up, so a view that rebuilds on
  // that news calls shown() before it starts rebuilding.
  void appear();
  void shown() const;
  const std::vector<ActivityEvent>& events() const { return shown_; }
  ActivityDate now() const { return now_; }

  std::optional<ActivityEvent::Kind> showing() const { return showing_; }
  // False when the chip was already chosen (nothing changes).
  bool pick(std::optional<ActivityEvent::Kind> kind);
  bool isOpen(const std::string& id) const { return open_.count(id) != 0; }
  void toggleOpen(const std::string& id);

  // Show in File Manager: the item when something is there, else the drive's folder.
  std::string finderTarget(const std::string& path) const;
  void showInFinder(const std::string& path) const;
  bool canPutBack() const { return static_cast<bool>(links_.putBack); }
  // One item goes back at once; several wait for confirm() (true: the question is asked).
  bool putBackEvent(const ActivityEvent& event);
  const std::optional<ActivityEvent>& returning() const { return returning_; }
  void confirm(bool goAhead);
  void putBackAll(const ActivityEvent& event);
  void putBackOne(const OffloadRecord& record);

  std::optional<std::string> message() const;
  std::string emptyText() const;
  std::string questionTitle() const;
  std::string questionMessage() const;
  static std::string showText(std::size_t count, bool open);

 private:
  Links links_;
  ActivityDate now_;
  std::vector<ActivityEvent> shown_;
  std::optional<ActivityEvent::Kind> showing_;
  std::set<std::string> open_;
  std::optional<ActivityEvent> returning_;
};

}  // namespace brevanto
