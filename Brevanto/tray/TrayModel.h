// The state behind the drop tray: its stage, look and placement, the folder tiles it offers,
// the drag pointer, the drop it shows and the note that replaces that drop's status; the drop
// itself (copying into the drive and what happens to the originals after the upload), and
// the demo and still poses. Every stage change goes through setStage, which counts
// generations; a delayed action runs only while the generation it was scheduled in lasts.
// Owned by the tray's controller (or a picture's renderer); main thread only, except copy(),
// which blocks and may run on any thread.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Brevanto/tray/DropStore.h"
#include "Brevanto/tray/TrayRunLoop.h"

namespace drive {
class Preferences;
}

namespace brevanto::tray {

struct TrayPoint {
  double x = 0;
  double y = 0;
  friend bool operator==(const TrayPoint&, const TrayPoint&) = default;
};

struct TrayColour {
  double red = 0, green = 0, blue = 0;  // 0 to 255
  double opacity = 1;
  friend bool operator==(const TrayColour&, const TrayColour&) = default;
};

// The shape of the tray in one stage: its left edge, size and corner radius; it hangs from
// the top of the canvas (y = 0).
struct TrayFrame {
  double x = 0, width = 0, height = 0, radius = 0;
  friend bool operator==(const TrayFrame&, const TrayFrame&) = default;
};

enum class TrayStage { hidden, peek, open, live, compact, ask };
std::string stageName(TrayStage stage);

// A rectangle in the tray's coordinates (points).
struct TrayBox {
  double x = 0, y = 0, width = 0, height = 0;
  bool contains(const TrayPoint& p) const {
    return p.x >= x && p.x < x + width && p.y >= y && p.y < y + height;
  }
  friend bool operator==(const TrayBox&, const TrayBox&) = default;
};

// Where the resting tray sits: the band's height, the x of the centre of what it grows out of,
// and that thing's width. Tray coordinates: 680 wide, y growing away from the screen's edge
// the tray hangs from.
//
// A tray host at the bottom of the screen makes the tray grow upwards from the bottom edge
// (`bottom`). Tray coordinates then count y up from that edge, so every frame, hit test and
// distance of the model holds for either edge; only the window's canvas (its picture, drawn y
// down from the window's top) turns over: the outline and sky are mirrored, and each stage's
// contents (words and tiles) keep their reading order and move as a block.
struct TrayLayout {
  double bar = 30;
  double anchor = 340;
  double seed = 48;
  bool bottom = false;
  TrayFrame frame(TrayStage stage, bool dark) const;
  // The canvas: 680 wide, bar + 252 high (the open tray and its shadow).
  double canvasHeight() const { return bar + 252; }
  // A point of the canvas (y down from its top) in tray coordinates, and back.
  TrayPoint fromCanvas(double x, double y) const;
  TrayPoint toCanvas(const TrayPoint& tray) const { return fromCanvas(tray.x, tray.y); }
  // How far down the canvas a stage's contents are drawn from where the top layout draws
  // them (0 unless at the bottom).
  double contentShift(TrayStage stage, bool dark) const;
  friend bool operator==(const TrayLayout&, const TrayLayout&) = default;
};

// The two answers of the ask stage: "Keep on This Computer" and "Remove from This Computer".
enum class AskButton { keep, remove };
// Where the button lies in the ask stage as the top layout draws it (the canvas's own
// coordinates when the tray hangs from the top).
TrayBox askButtonFrame(const TrayLayout& layout, AskButton button);

// A byte count as the tray writes it ("1 byte", "12 bytes", "2.1 GB").
std::string byteWords(std::uint64_t bytes);

struct TrayLinks {
  std::function<std::filesystem::path()> mountPoint;
  // The system asks to reduce motion; read each time it matters.
  std::function<bool()> reduceMotion;
  // The menu-bar icon's gulp (its timer started).
  std::function<void()> gulp;
  std::function<void()> refreshStatus;
  // The drive's room left in bytes; none when the drive has no limit. Any thread.
  std::function<std::optional<std::uint64_t>()> roomLeft;
  // The drive-full notice for a drop that was not copied.
  std::function<void(const std::string& name, std::uint64_t bytes)> tellNotCopied;
  std::string appName = "Brevanto";
};

class TrayModel {
 public:
  using Stage = TrayStage;

  struct Target {
    enum class Kind { drive, folder, newFolder };
    Kind kind = Kind::folder;
    std::string name;
    bool pinned = false;
    std::optional<std::string> path;  // a suggested nested folder, relative to the drive
    bool suggested = false;
    std::string id() const;
    friend bool operator==(const Target&, const Target&) = default;
  };

  struct Copied {
    std::filesystem::path folder;
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> pairs;
  };

  // The drop is larger than the drive's room left.
  class TooBig : public std::exception {
   public:
    TooBig(std::uint64_t bytes, std::uint64_t room) : bytes(bytes), room(room) {}
    const char* what() const noexcept override { return "too big"; }
    std::uint64_t bytes, room;
  };

  // A copy that failed; what() is the sentence shown, code() the system's error.
  class CopyFailed : public std::exception {
   public:
    CopyFailed(int code, std::string text) : code_(code), text_(std::move(text)) {}
    int code() const { return code_; }
    const char* what() const noexcept override { return text_.c_str(); }

   private:
    int code_;
    std::string text_;
  };

  // How the last stage change moves (the views animate with it).
  struct Motion {
    bool easeOut = false;  // reduce motion: an ease-out of `response` seconds
    double response = 0.36;
    double damping = 0.9;
  };

  static constexpr const char* kNotInFileManager = "The drive is not in the file manager.";
  static constexpr const char* kDriveFull = "Your drive is full, so it was not copied.";
  static constexpr const char* kIntoItself = "A folder cannot be copied into itself.";

  TrayModel(TrayRunLoop& loop, DropStore& store, drive::Preferences& preferences, TrayLinks links);
  ~TrayModel();
  TrayModel(const TrayModel&) = delete;
  TrayModel& operator=(const TrayModel&) = delete;

  // Observed by the views.
  Stage stage = Stage::hidden;
  bool dark = true;
  bool light = false;
  TrayLayout layout;
  std::vector<Target> targets;
  std::optional<TrayPoint> pointer;
  TrayPoint lastPointer;
  std::optional<std::string> pulsing;
  std::optional<std::string> shown;
  std::optional<std::string> note;
  bool peeking = false;
  Motion motion;

  std::function<void()> willAppear = [] {};
  std::function<void()> didHide = [] {};
  std::function<void()> didCompact = [] {};
  // After every change the views show.
  std::function<void()> onChange;
  std::vector<std::string> results;
  int generation = 0;
  std::shared_ptr<TrayRunLoop::Timer> demoTimer;

  void setStage(Stage stage);
  void after(double seconds, std::function<void()> action);
  void settle();
  void peekLast();
  void endPeek();
  void showNextResult();
  void pulse(const DropRecord& record, const Target& target);
  void showDrop(const std::string& id);
  void checkShown(const std::string& id);
  void setPointer(std::optional<TrayPoint> point);

  // The ask stage's buttons: the one under `point` (tray coordinates), and the answers for
  // the shown drop. Keeping settles the tray; removing shows what it freed once the store's
  // checks are done. A drop is answered once: a second click while its removal runs does
  // nothing.
  std::optional<AskButton> askButtonAt(const TrayPoint& point) const;
  void keepShown();
  void removeShown();
  // After every change of the store: a question whose drop was answered elsewhere goes.
  void storeChanged();

  void reloadTargets();
  void togglePin(const Target& target);
  void suggest(const std::string& path);
  std::optional<Target> hoveredTarget() const;

  TrayColour ink() const;
  TrayColour soft() const;
  TrayColour accent() const;
  TrayColour quiet() const;

  // The drop path.
  void drop(const std::vector<std::filesystem::path>& urls, const Target& target);
  static Copied copy(const std::vector<std::filesystem::path>& urls, const Target& target,
                     const std::filesystem::path& mount);
  static std::filesystem::path uniqueURL(const std::filesystem::path& folder,
                                         const std::string& name);
  static void problemText(DropRecord& record, const std::exception& error, bool full);
  void afterUpload(const std::string& id);
  void showRemoval(std::uint64_t freed, const std::optional<std::string>& problem,
                   const std::string& id);

  // The demo and still poses.
  void playDemo();
  void demoTick();
  void pose(Stage stage, bool dark, bool light, std::optional<int> tile);
  void useSampleTargets();

  DropStore& store() { return store_; }
  const TrayLinks& links() const { return links_; }

 private:
  struct Demo {
    double start = 0;
    bool dropped = false;
    DropRecord record;
  };
  void animateTo(Stage stage);
  void changed();
  bool reduceMotion() const;
  // DropStore.removeOriginals for the drop, its outcome shown by showRemoval.
  void removeOriginalsOf(const std::string& id);
  void runCopy(std::vector<std::filesystem::path> urls, Target target,
               std::filesystem::path drive, std::string id);

  TrayRunLoop& loop_;
  DropStore& store_;
  drive::Preferences& preferences_;
  TrayLinks links_;
  std::unique_ptr<Demo> demo_;
  // The drop whose originals are being removed for the tray, until the outcome shows.
  std::optional<std::string> removing_;
  // What a drop's outcome left for the moment the drop is shown, by drop id.
  std::map<std::string, std::function<void()>> afterShow_;
  // Delayed actions hold this instead of the model, which may go first.
  std::shared_ptr<TrayModel*> self_;
};

}  // namespace brevanto::tray
