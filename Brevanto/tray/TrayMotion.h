// How the tray's picture moves, as pure functions of time: the outline gliding between
// stages, the fades of what each stage shows, the row's pointer, and each tile's entrance,
// hover, pulse and breathing. The canvas hands every change of the model in with the time it
// saw it and samples the values at the time it draws; tests do the same with a clock of
// their own. Main thread only.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "Brevanto/tray/TrayModel.h"

namespace brevanto::tray {

// How a value moves to a new target.
struct TrayCurve {
  enum class Kind { spring, easeOut, easeInOut, breathing };
  Kind kind = Kind::spring;
  double duration = 0.3;  // a spring's response; an ease's length (breathing: one way)
  double damping = 1;     // springs only: the damping fraction
  double delay = 0;

  static TrayCurve spring(double response, double damping, double delay = 0);
  static TrayCurve easeOut(double duration, double delay = 0);
  static TrayCurve easeInOut(double duration);
  // An ease-in-out there and back again, repeated for as long as nothing else moves it.
  static TrayCurve breathing(double duration);
};

// One number on its way to a target. Its value at any moment follows from when the target
// was set, the value and speed it had then, and the curve; a new target starts from where the
// value is, and a spring keeps the speed it had.
class Animated {
 public:
  Animated() : Animated(0) {}
  explicit Animated(double value) : from_(value), to_(value) {}

  void animate(double target, double now, const TrayCurve& curve);
  // At the target at once, from now on.
  void jump(double target);
  double value(double now) const;
  double speed(double now) const;
  double target() const { return to_; }
  // At its target for good (a breathing value never is).
  bool resting(double now) const;
  bool breathing() const { return moving_ && curve_.kind == TrayCurve::Kind::breathing; }

 private:
  double from_;
  double to_;
  double speed0_ = 0;
  // Seconds after the start (and delay) from which the value stays at its target.
  double settle_ = 0;
  double start_ = 0;
  TrayCurve curve_;
  bool moving_ = false;
};

// Offset from a spring's rest position `elapsed` seconds after it left `offset` with `speed`
// (a response and a damping fraction: stiffness (2π/response)², damping
// 4π·fraction/response, mass 1).
double springOffset(double offset, double speed, double elapsed, double response, double damping);

// A tile as drawn at one moment.
struct TileLook {
  double scale = 1;  // its own scale: 1.1 while pulsing, 1.025 at the top of a breath
  double lift = 0;   // points up
  double hover = 0;  // 0 at rest to 1 hovered: its colours, edge and sheen
  double flap = 0;   // a folder's front: 0 closed to 1 open
  double shown = 0;  // entrance: opacity; scale 0.94 + 0.06·shown; 14·(1 − shown) points down
};

// Everything that moves in one tray picture; owned by the canvas that draws it.
class TrayMotion {
 public:
  // Takes the model as it is at `now`; each change starts its own animation. With `calm`
  // springs give way to short ease-outs and no tile breathes; with `still` (command runs and
  // shots) everything stands at its target.
  void follow(const TrayModel& model, double now, bool calm, bool still);

  TrayFrame outline(double now) const;
  // The whole picture's opacity: 0 hidden, 1 in every other stage.
  double opacity(double now) const;
  // The sky's opening (clouds and stars): 1 open, else 0, moving with the stage.
  double skyOpen(double now) const;
  // How much of a stage's contents shows (title and tiles' backdrop, live row, question,
  // compact row); 0 for hidden and peek.
  double contents(TrayStage stage, double now) const;

  struct Row {
    double px = 0, py = 0, strength = 0;
  };
  Row row(double now) const;
  // The tile of the target with this identity; a tile never seen is at rest and hidden.
  TileLook tile(const std::string& id, double now) const;
  // The tile of the model's target at `index`, as of the last follow.
  TileLook tileAt(std::size_t index, double now) const;
  // Nothing moves any more: no frame needs drawing until the model changes. Without
  // `breaths`, a tile that only breathes counts as at rest.
  bool resting(double now, bool breaths = true) const;

 private:
  struct Tile {
    std::string id;
    Animated scale{1}, lift, hover, flap, shown;
    bool hovered = false;
    bool pulsing = false;
    bool swell = false;
  };

  void followOutline(const TrayModel& model, double now, bool calm, bool still);
  void followRow(const TrayModel& model, double now, bool calm, bool still);

  bool started_ = false;
  TrayStage stage_ = TrayStage::hidden;
  TrayFrame frame_;
  Animated x_, width_, height_, radius_, opacity_, skyOpen_;
  std::map<TrayStage, Animated> contents_;
  bool open_ = false;
  bool pointed_ = false;
  TrayPoint pointer_;
  Animated px_, py_, strength_;
  // The targets as last seen, and their tiles in the same order.
  std::vector<TrayModel::Target> targets_;
  std::vector<Tile> tiles_;
};

}  // namespace brevanto::tray
