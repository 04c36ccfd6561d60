// The QML face of the tray panel: publishes panelLook() of the current state as `view`, and
// turns the view's buttons into the links' actions. Measuring the largest folder and mounting
// run on threads the adapter owns (joined when it goes) and report back on the main thread.
// Main thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <atomic>
#include <thread>
#include <vector>

#include "Brevanto/panel/PanelModel.h"

namespace brevanto::panel {

// What the panel works with. Each may be empty: its button then does nothing (the model has
// already left out what needs a controller that does not exist yet).
struct PanelLinks {
  // The state to show, read on every refresh.
  std::function<PanelState()> state;
  // Opens an app window by identifier ("setup", "recovery", "settings") and brings it forward.
  std::function<void(const std::string&)> openWindow;
  // The main window's opener.
  std::function<void()> openMainWindow;
  std::function<void()> showSearch;
  std::function<void()> checkForUpdates;
  std::function<void()> quit;
  // Mounting in three steps: beginMount (main thread) gives the blocking run, or an empty one
  // when there is nothing to run (then mountedNow answers); the run (the adapter's thread)
  // gives the finish, which records the outcome on the main thread and answers.
  using MountFinish = std::function<bool()>;
  using MountRun = std::function<MountFinish()>;
  std::function<MountRun()> beginMount;
  std::function<bool()> mountedNow;
  std::function<void()> eject;
  // Shows one item selected in the file manager, or opens a folder.
  std::function<void(const std::string&)> reveal;
  std::function<void(const std::string&)> openFolder;
  std::function<std::string()> mountPoint;
  // Puts a problem text on the drive manager's message line.
  std::function<void(const std::string&)> setMessage;
  // Asks before emptying Recently Deleted and calls back (main thread) with the problem text.
  std::function<void(std::int64_t, std::uint64_t,
                     std::function<void(const std::optional<std::string>&)>)>
      confirmEmpty;
  // Blocking: the largest folder of the mounted drive.
  std::function<std::optional<DriveFull::Folder>()> measure;
  std::function<void()> openApprovalSettings;
  // The drop store's answers; empty while there is none.
  std::function<void(const std::string&)> keepOriginal;
  std::function<void(const std::string&, std::function<void(const std::optional<std::string>&)>)>
      removeOriginals;
  // The panel was opened: the free-up model rescans when its figures are stale.
  std::function<void()> appeared;
  // A state change that the panel itself made (drawn, feedback, largest) asks for a redraw of
  // whatever else shows the state.
  std::function<void()> changed;
};

// `view` holds everything the panel shows; three parts of it that move on their own while the
// rest stands (this computer's storage as other programs write to the disk, the upload tray's
// progress, the recent files as uploads end) are published again as properties of their own,
// each told only when it changed, and `changed` tells of the rest only: a moving figure then
// redraws its own rows, not every binding and row of the panel.
class PanelAdapter : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantMap view READ view NOTIFY changed)
  Q_PROPERTY(bool drawn READ drawn NOTIFY changed)
  Q_PROPERTY(QVariantMap storage READ storage NOTIFY storageChanged)
  Q_PROPERTY(QVariantMap transfers READ transfers NOTIFY transfersChanged)
  Q_PROPERTY(QVariantList recent READ recent NOTIFY recentChanged)

 public:
  explicit PanelAdapter(PanelLinks links, QObject* parent = nullptr);
  ~PanelAdapter() override;

  QVariantMap view() const;
  bool drawn() const { return drawn_; }
  QVariantMap storage() const;
  QVariantMap transfers() const;
  QVariantList recent() const;
  // The state as the panel sees it: the links' state with the panel's own parts put in.
  PanelState state() const;
  const std::optional<DriveFull::Folder>& largest() const { return largest_; }

  // The panel came on screen (`still`: reduced motion or a render, bars drawn at once) and left.
  Q_INVOKABLE void appeared(bool still);
  Q_INVOKABLE void disappeared();
  // The bars' delayed growth is due.
  Q_INVOKABLE void grow();
  // The big button, the footer's buttons and the More menu's items by their action names.
  Q_INVOKABLE void bigButton();
  Q_INVOKABLE void footer(const QString& action);
  // The feedback pane's back action (its button, Escape, "Done"): the sections come back.
  Q_INVOKABLE void closeFeedback();
  Q_INVOKABLE void menu(const QString& action);
  Q_INVOKABLE void revealRecent(const QString& path);
  Q_INVOKABLE void emptyRecentlyDeleted();
  Q_INVOKABLE void revealLargestFolder();
  Q_INVOKABLE void problemButton();
  Q_INVOKABLE void keepOriginal(const QString& id);
  Q_INVOKABLE void removeOriginals(const QString& id);
  // A status round: the view is told only when what it shows changed. Told at every round, the
  // open panel would make every binding and every list row anew and draw the whole panel once a
  // second with nothing changed.
  Q_INVOKABLE void refresh();
  // Waits for the adapter's threads (tests; the destructor does it too).
  void finishWork();
  // Threads started and not yet joined (tests): finished ones are joined as new ones start.
  std::size_t threadsHeld() const { return threads_.size(); }

 signals:
  void changed();
  void storageChanged();
  void transfersChanged();
  void recentChanged();
  // The panel is to close (a window opened, the app quits).
  void dismiss();

 private:
  void run(std::function<std::function<void()>()> work);
  // Tells each part of the view that differs from what was last handed out, and the rest.
  void publish();
  void mount(std::function<void(bool)> done);

  PanelLinks links_;
  // The view as last published (or first read).
  mutable QVariantMap shown_;
  bool drawn_ = true;
  bool writingFeedback_ = false;
  std::optional<DriveFull::Folder> largest_;
  struct Work {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Work> threads_;
  // Whether this adapter still stands when a thread reports; shared with the threads.
  std::shared_ptr<bool> alive_;
};

// The QML view of a look: every text, flag and figure by name (tests read it too).
QVariantMap lookMap(const PanelLook& look, bool drawn);
// The Adwaita icon that draws a symbol name of the panel.
std::string adwaitaIcon(const std::string& symbol);

}  // namespace brevanto::panel
