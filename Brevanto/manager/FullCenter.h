// The watcher of drive fullness and sign-out: turns the drive's configuration, the engine's
// status and the signed-in account into the published drive-full state, the waits-for-sign-in
// flag, the menu-bar icon's attention look, and notices given once per episode. Owned by the
// app; main thread only (the Qt layer feeds it after each poll and each account change).
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Brevanto/manager/DriveFull.h"
#include "DriveCore/account/Account.h"
#include "DriveCore/config/DriveConfig.h"
#include "DriveCore/engine/DriveStatus.h"
#include "DriveCore/platform/Clock.h"

namespace brevanto {

class Notifier;
struct Notice;

class FullCenter {
 public:
  // What the centre works with; each may be empty.
  struct Links {
    std::shared_ptr<drive::Clock> clock;  // none: the system clocks
    std::shared_ptr<Notifier> notifier;
    // A command run posts no notices; the flags change all the same.
    bool commandRun = false;
    // Starts a refresh of the account from the server (the account centre's), later.
    std::function<void()> refreshAccount;
    // The user signed out on this machine (the account centre's signedOutHere).
    std::function<bool()> signedOutHere;
    // The menu-bar icon's attention flag (the animator's `full`) and its setter, which
    // redraws the icon.
    std::function<bool()> menuIconFull;
    std::function<void(bool)> setMenuIconFull;
  };

  // What clicking a notice asks of the app.
  enum class Click { showMainWindow, showSignIn };

  explicit FullCenter(Links links);

  // Starts watching; false (and nothing) when it already watches.
  bool watch();
  bool watching() const { return watching_; }
  // One combined value of the watch: runs the signed-out step, then the fullness step.
  // Ignored until watch().
  void update(const std::optional<drive::DriveConfig>& config, const drive::DriveStatus& status,
              const std::optional<drive::Account>& account);

  // The drive is full when the engine says so or no more than max(16 MiB, quota / 100) is
  // left; only a drive on the account's storage with a quota can be.
  static std::optional<DriveFull> fullness(const std::optional<drive::DriveConfig>& config,
                                           const drive::DriveStatus& status);
  // The drive lives on the account's storage and this machine has no account, or the engine
  // reports a sign-out.
  static bool waitsForSignIn(const std::optional<drive::DriveConfig>& config,
                             const drive::DriveStatus& status,
                             const std::optional<drive::Account>& account);
  // No space left on the device or the disc quota exceeded, here or in any nested error.
  static bool isOutOfSpace(const std::exception& error);
  // The app's answer to a click on the notice with that identifier; none for others.
  static std::optional<Click> clickAction(const std::string& identifier);

  // The drop tray could not copy an item for lack of room.
  void tellNotCopied(const std::string& name, std::uint64_t size);
  void updateMenuIcon();

  const std::optional<DriveFull>& full() const { return full_; }
  const std::optional<DriveFull>& preview() const { return preview_; }
  // Sample states for sample pictures; setting the preview refreshes the icon.
  void setPreview(std::optional<DriveFull> preview);
  bool waitsForSignIn() const { return waitsForSignIn_; }
  bool previewSignedOut() const { return previewSignedOut_; }
  void setPreviewSignedOut(bool on) { previewSignedOut_ = on; }
  bool toldFull() const { return toldFull_; }
  bool toldNearly() const { return toldNearly_; }
  bool toldSignedOut() const { return toldSignedOut_; }

 private:
  void signedOutStep(const std::optional<drive::DriveConfig>& config,
                     const drive::DriveStatus& status,
                     const std::optional<drive::Account>& account);
  void fullnessStep(const std::optional<drive::DriveConfig>& config,
                    const drive::DriveStatus& status);
  void setIconAttention(bool attention);
  void tell(const Notice& notice);

  Links links_;
  bool watching_ = false;
  std::optional<DriveFull> full_;
  std::optional<DriveFull> preview_;
  bool waitsForSignIn_ = false;
  bool previewSignedOut_ = false;
  bool toldSignedOut_ = false;
  // When the server was last asked about the account after the engine reported a sign-out;
  // none: never.
  std::optional<drive::Clock::TimePoint> askedWho_;
  bool toldFull_ = false;
  bool toldNearly_ = false;
};

}  // namespace brevanto
