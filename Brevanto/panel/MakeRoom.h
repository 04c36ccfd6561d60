// Emptying Recently Deleted for the views that offer it (the tray panel's drive-full card and
// the account settings): the question in a modal alert, then the emptying on a thread this
// object owns, reported on the main thread. The threads are joined when it goes. Main thread.
#pragma once

#include <QObject>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DriveCore/engine/DriveStatus.h"

namespace drive {
class FileSystem;
}

namespace brevanto {
class MountTable;
}

namespace brevanto::panel {

class RecentlyDeletedEmptier : public QObject {
  Q_OBJECT

 public:
  using Done = std::function<void(const std::optional<std::string>&)>;
  // The alert's answer: true for "Empty". Empty: a modal message box.
  using Ask = std::function<bool(const std::string& question, const std::string& explanation)>;

  RecentlyDeletedEmptier(std::shared_ptr<MountTable> mounts, drive::FileSystem& files,
                         Ask ask = {});
  ~RecentlyDeletedEmptier() override;

  // Asks "Empty Recently Deleted?" naming `count` items and `bytes`; "Cancel" does nothing
  // and never calls `done`. "Empty" starts the emptying and returns at once; `done` comes on
  // the main thread with none, or the failure text when anything stayed or the drive was not
  // mounted there.
  void confirmEmptyRecentlyDeleted(const std::filesystem::path& mountPoint, std::int64_t count,
                                   std::uint64_t bytes, Done done);
  // The emptying without the question.
  void emptyRecentlyDeleted(const std::filesystem::path& mountPoint, Done done);
  // Waits for the emptying threads (tests; the destructor does it too).
  void finish();

  // What the account settings' "Empty…" runs: the question with the status's trash count (none
  // counts as 0) and its bytes.
  std::function<void(Done)> forAccountPane(std::function<std::filesystem::path()> mountPoint,
                                           std::function<drive::DriveStatus()> status);

 private:
  std::shared_ptr<MountTable> mounts_;
  drive::FileSystem& files_;
  Ask ask_;
  std::vector<std::thread> threads_;
};

}  // namespace brevanto::panel
