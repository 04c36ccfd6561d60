/*
 * Turns each change of the tray model into animated numbers and samples them at any later time.
 * TrayMotion::follow compares the model with what it saw last and re-aims only the values whose
 * targets changed; the const getters then evaluate closed formulas for the time they are given, so
 * frames may be skipped without changing the path. Each Animated keeps a start value, target,
 * starting speed, start time and curve, and works out once, when re-aimed, after how long it
 * counts as arrived. That settle time lets value() land exactly on the target and lets resting()
 * tell the canvas to stop drawing. Call follow before sampling, since the tiles mirror the target
 * list of the last call.
 */
#include "Brevanto/tray/TrayMotion.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace brevanto::tray {
namespace {

constexpr double kPi = 3.14159265358979323846;

// A cubic Bézier timing curve from (0, 0) to (1, 1): the share of the way covered at the
// share `time` of the duration.
double bezier(double x1, double y1, double x2, double y2, double time) {
  // The ends are returned exactly, so an ease starts on its first value and finishes on its last
  // with no rounding left over, and times outside 0 to 1 are held there.
  if (time <= 0) return 0;
  if (time >= 1) return 1;
  const auto at = [](double a, double b, double s) {
    const double u = 1 - s;
    return 3 * u * u * s * a + 3 * u * s * s * b + s * s * s;
  };
  // x grows with s: Newton's steps, and halving where they stray.
  double lo = 0, hi = 1, s = time;
  // The curve gives x and y in terms of a parameter s, so s must first be found for the wanted
  // time. The bracket lo to hi keeps the root inside while Newton's steps close in; the loop
  // usually leaves early at 1e-9, and 24 rounds cap the work.
  for (int i = 0; i < 24; ++i) {
    const double x = at(x1, x2, s) - time;
    if (std::abs(x) < 1e-9) break;
    if (x > 0)
      hi = s;
    else
      lo = s;
    const double u = 1 - s;
    const double slope = 3 * u * u * x1 + 6 * u * s * (x2 - x1) + 3 * s * s * (1 - x2);
    // Where the curve is nearly flat in x, as easeOut is close to s = 0 because its x1 is 0,
    // dividing by the slope would throw s far away, so the bracket is halved instead.
    double next = slope > 1e-6 ? s - x / slope : (lo + hi) / 2;
    if (next <= lo || next >= hi) next = (lo + hi) / 2;
    s = next;
  }
  return at(y1, y2, s);
}

double easeOut(double time) { return bezier(0, 0, 0.58, 1, time); }
double easeInOut(double time) { return bezier(0.42, 0, 0.58, 1, time); }

// When a spring has come within `near` of rest for good: where the envelope of its swing
// (or a bound of it without a swing) falls below `near`.
double springSettle(double offset, double speed, double response, double damping, double near) {
  // The floor on the response avoids a division by zero. springSpeed and springOffset use the same
  // floor, so all three describe the same spring.
  const double w0 = 2 * kPi / std::max(1e-3, response);
  double reach = 0, rate = 0;
  // Below a damping of 1 the offset is a sine inside a decaying envelope; the hypot of its cosine
  // and sine parts is the envelope's height at the start.
  if (damping < 1 - 1e-9) {
    const double wd = w0 * std::sqrt(1 - damping * damping);
    reach = std::hypot(offset, (speed + damping * w0 * offset) / wd);
    rate = damping * w0;
  } else if (damping <= 1 + 1e-9) {
    // (|a| + |c|·t)·e^(−w0·t) stays below (|a| + 2|c|/(e·w0))·e^(−w0·t/2).
    reach = std::abs(offset) + 2 * std::abs(speed + w0 * offset) / (std::exp(1.0) * w0);
    // Half of the decay is spent on holding down the term that grows with t, and the other half
    // remains as the rate.
    rate = w0 / 2;
  } else {
    // Above a damping of 1 there are two pure decays. c1 and c2 are chosen so that they add up to
    // the offset and their slopes to the speed; r1 is the root nearer zero, so the slower decay
    // sets the rate.
    const double s = w0 * std::sqrt(damping * damping - 1);
    const double r1 = -damping * w0 + s, r2 = -damping * w0 - s;
    const double c2 = (speed - r1 * offset) / (r2 - r1), c1 = offset - c2;
    reach = std::abs(c1) + std::abs(c2);
    rate = -r1;
  }
  if (reach <= near) return 0;
  // A damping of 0 never loses its swing, so such a spring never settles.
  if (rate <= 0) return std::numeric_limits<double>::infinity();
  // Solves reach·e^(−rate·t) = near for t. From 0 to 100 with response 0.36, damping 0.9 and no
  // speed, reach is about 229, near 0.01 and rate 15.7, which gives about 0.64 seconds, well
  // beyond the response.
  return std::log(reach / near) / rate;
}

// The time derivative of springOffset, case by case. The two must change together, or a spring
// that is interrupted would go on with a speed that does not match its path.
double springSpeed(double offset, double speed, double elapsed, double response, double damping) {
  const double w0 = 2 * kPi / std::max(1e-3, response);
  const double t = elapsed;
  if (damping < 1 - 1e-9) {
    const double wd = w0 * std::sqrt(1 - damping * damping);
    const double a = offset, b = (speed + damping * w0 * offset) / wd;
    const double decay = std::exp(-damping * w0 * t);
    return decay * ((-damping * w0 * a + wd * b) * std::cos(wd * t) +
                    (-damping * w0 * b - wd * a) * std::sin(wd * t));
  }
  if (damping <= 1 + 1e-9) {
    const double c = speed + w0 * offset;
    return std::exp(-w0 * t) * (c - w0 * (offset + c * t));
  }
  const double s = w0 * std::sqrt(damping * damping - 1);
  const double r1 = -damping * w0 + s, r2 = -damping * w0 - s;
  const double c2 = (speed - r1 * offset) / (r2 - r1), c1 = offset - c2;
  return c1 * r1 * std::exp(r1 * t) + c2 * r2 * std::exp(r2 * t);
}

constexpr double kCalmSeconds = 0.2;

// The replacement for calm carries no delay and no overshoot, whatever the spring had.
TrayCurve calmOr(bool calm, const TrayCurve& spring) {
  return calm ? TrayCurve::easeOut(kCalmSeconds) : spring;
}

}  // namespace

TrayCurve TrayCurve::spring(double response, double damping, double delay) {
  return TrayCurve{Kind::spring, response, damping, delay};
}
TrayCurve TrayCurve::easeOut(double duration, double delay) {
  return TrayCurve{Kind::easeOut, duration, 1, delay};
}
TrayCurve TrayCurve::easeInOut(double duration) {
  return TrayCurve{Kind::easeInOut, duration, 1, 0};
}
TrayCurve TrayCurve::breathing(double duration) {
  return TrayCurve{Kind::breathing, duration, 1, 0};
}

// The band of 1e-9 around a damping of 1 has its own formula because the other two divide by wd or
// by r2 − r1, which both go to zero there.
double springOffset(double offset, double speed, double elapsed, double response, double damping) {
  const double w0 = 2 * kPi / std::max(1e-3, response);
  const double t = elapsed;
  if (damping < 1 - 1e-9) {
    const double wd = w0 * std::sqrt(1 - damping * damping);
    const double b = (speed + damping * w0 * offset) / wd;
    return std::exp(-damping * w0 * t) * (offset * std::cos(wd * t) + b * std::sin(wd * t));
  }
  if (damping <= 1 + 1e-9) return std::exp(-w0 * t) * (offset + (speed + w0 * offset) * t);
  const double s = w0 * std::sqrt(damping * damping - 1);
  const double r1 = -damping * w0 + s, r2 = -damping * w0 - s;
  const double c2 = (speed - r1 * offset) / (r2 - r1), c1 = offset - c2;
  return c1 * std::exp(r1 * t) + c2 * std::exp(r2 * t);
}

void Animated::animate(double target, double now, const TrayCurve& curve) {
  // Value and speed are read from the old motion before any field is overwritten; reading them
  // later would mix the old start with the new target. Eases have no use for a starting speed, so
  // it is dropped for them.
  const double value0 = value(now);
  const double speed = curve.kind == TrayCurve::Kind::spring ? this->speed(now) : 0;
  from_ = value0;
  to_ = target;
  speed0_ = speed;
  start_ = now;
  curve_ = curve;
  moving_ = true;
  switch (curve.kind) {
    case TrayCurve::Kind::spring: {
      // The tolerance grows with the numbers: 0.0001 for scales and fades around 1, but 0.068 for
      // a position of 680, so large values do not keep the canvas drawing for invisible movement.
      const double near = 1e-4 * std::max({1.0, std::abs(from_), std::abs(to_)});
      settle_ = springSettle(from_ - to_, speed0_, curve.duration, curve.damping, near);
      break;
    }
    case TrayCurve::Kind::easeOut:
    case TrayCurve::Kind::easeInOut:
      settle_ = curve.duration;
      break;
    case TrayCurve::Kind::breathing:
      settle_ = std::numeric_limits<double>::infinity();
      break;
  }
}

void Animated::jump(double target) {
  from_ = to_ = target;
  speed0_ = 0;
  // Clearing this flag is enough to make the old curve, start and settle time irrelevant; it also
  // ends breathing.
  moving_ = false;
}

double Animated::value(double now) const {
  if (!moving_) return to_;
  const double elapsed = now - start_ - curve_.delay;
  // During the delay the value waits where it was when the target was set.
  if (elapsed <= 0) return from_;
  // Snaps a spring to its exact target once what is left of its swing is below the tolerance.
  // Breathing has an infinite settle time and passes through.
  if (elapsed >= settle_) return to_;
  const double length = std::max(1e-6, curve_.duration);
  switch (curve_.kind) {
    case TrayCurve::Kind::spring:
      return to_ + springOffset(from_ - to_, speed0_, elapsed, curve_.duration, curve_.damping);
    case TrayCurve::Kind::easeOut:
      return from_ + (to_ - from_) * easeOut(elapsed / length);
    case TrayCurve::Kind::easeInOut:
      return from_ + (to_ - from_) * easeInOut(elapsed / length);
    case TrayCurve::Kind::breathing: {
      const double turns = elapsed / length;
      const double whole = std::floor(turns);
      const double part = turns - whole;
      // Odd turns run backwards. With a duration of 1.3, an elapsed 1.56 is 1.2 turns: whole is 1,
      // part is 0.2, and the ease is read at 0.8 on the way back.
      const bool back = static_cast<long long>(whole) % 2 == 1;
      return from_ + (to_ - from_) * easeInOut(back ? 1 - part : part);
    }
  }
  return to_;
}

double Animated::speed(double now) const {
  if (!moving_) return 0;
  const double elapsed = now - start_ - curve_.delay;
  // A spring still waiting out its delay reports the speed it was given, so re-aiming it then does
  // not lose that speed.
  if (elapsed <= 0) return curve_.kind == TrayCurve::Kind::spring ? speed0_ : 0;
  if (elapsed >= settle_) return 0;
  if (curve_.kind == TrayCurve::Kind::spring)
    return springSpeed(from_ - to_, speed0_, elapsed, curve_.duration, curve_.damping);
  constexpr double h = 1e-4;
  // Eases have no speed formula here, so the slope is measured across 0.2 milliseconds. It matters
  // when a spring takes over from an ease or a breath half way.
  return (value(now + h) - value(now - h)) / (2 * h);
}

bool Animated::resting(double now) const {
  return !moving_ || now - start_ - curve_.delay >= settle_;
}

void TrayMotion::follow(const TrayModel& model, double now, bool calm, bool still) {
  // Both halves read started_, which is set only after them, so on the first call the outline,
  // fades and pointer jump into place instead of gliding in from zero.
  followOutline(model, now, calm, still);
  followRow(model, now, calm, still);
  started_ = true;
}

void TrayMotion::followOutline(const TrayModel& model, double now, bool calm, bool still) {
  const TrayFrame frame = model.layout.frame(model.stage, model.dark);
  const bool newStage = !started_ || model.stage != stage_;
  // The frame can also change within a stage, through the layout or dark; then the outline moves
  // but the content fades below are left alone.
  if (started_ && frame == frame_ && !newStage) return;
  const double shows = model.stage == TrayStage::hidden ? 0 : 1;
  if (!started_ || still) {
    x_.jump(frame.x);
    width_.jump(frame.width);
    height_.jump(frame.height);
    radius_.jump(frame.radius);
    opacity_.jump(shows);
    skyOpen_.jump(model.stage == TrayStage::open ? 1 : 0);
  } else {
    // The model tells how its last change of stage moves; a new placement moves the same way.
    const TrayCurve curve = model.motion.easeOut
                                ? TrayCurve::easeOut(model.motion.response)
                                : TrayCurve::spring(model.motion.response, model.motion.damping);
    x_.animate(frame.x, now, curve);
    width_.animate(frame.width, now, curve);
    height_.animate(frame.height, now, curve);
    radius_.animate(frame.radius, now, curve);
    // Re-aimed only when the target differs, so moving between two visible stages does not restart
    // a fade already under way.
    if (opacity_.target() != shows) opacity_.animate(shows, now, curve);
    const double open = model.stage == TrayStage::open ? 1 : 0;
    if (skyOpen_.target() != open) skyOpen_.animate(open, now, curve);
  }
  if (newStage) {
    for (TrayStage stage : {TrayStage::open, TrayStage::live, TrayStage::ask, TrayStage::compact}) {
      const bool shown = model.stage == stage && (stage != TrayStage::compact || model.dark);
      // The first access creates the entry at 0. Hidden and peek never get one, which is why
      // contents() answers 0 for them.
      Animated& fade = contents_[stage];
      // The old contents are gone after 0.09 seconds and the new ones start after 0.12, so two
      // stages' words do not overlap.
      if (!started_ || still)
        fade.jump(shown ? 1 : 0);
      else if (fade.target() != (shown ? 1 : 0))
        fade.animate(shown ? 1 : 0, now,
                     shown ? TrayCurve::easeOut(0.22, 0.12) : TrayCurve::easeOut(0.09));
    }
  }
  stage_ = model.stage;
  frame_ = frame;
}

void TrayMotion::followRow(const TrayModel& model, double now, bool calm, bool still) {
  const bool open = model.stage == TrayStage::open;
  // Compared before open_ is overwritten on the next line; swapping the two would lose the tiles'
  // entrance and exit.
  const bool openChanged = !started_ || open != open_;
  open_ = open;

  // The row follows the pointer with an interactive spring.
  const TrayPoint point = model.pointer.value_or(model.lastPointer);
  const bool pointed = open && model.pointer.has_value();
  if (!started_ || still) {
    px_.jump(point.x);
    py_.jump(point.y);
    strength_.jump(pointed ? 1 : 0);
  } else if (pointed != pointed_ || !(point == pointer_)) {
    // Each pointer movement re-aims the spring from its current place and speed, so a stream of
    // small moves becomes one smooth glide.
    const TrayCurve curve = calmOr(calm, TrayCurve::spring(0.2, 0.82));
    px_.animate(point.x, now, curve);
    py_.animate(point.y, now, curve);
    strength_.animate(pointed ? 1 : 0, now, curve);
  }
  pointed_ = pointed;
  pointer_ = point;

  // New targets get new tiles; a tile keeps its motion while its target stays.
  std::vector<bool> fresh(model.targets.size(), false);
  if (model.targets != targets_) {
    std::vector<Tile> kept;
    kept.reserve(model.targets.size());
    for (std::size_t i = 0; i < model.targets.size(); ++i) {
      std::string id = model.targets[i].id();
      const auto found =
          std::find_if(tiles_.begin(), tiles_.end(), [&](const Tile& t) { return t.id == id; });
      // Matching is by id, not position, so a reordered tile carries its motion along. Tiles whose
      // target is gone are dropped at once, without an exit.
      fresh[i] = found == tiles_.end();
      kept.push_back(fresh[i] ? Tile{} : std::move(*found));
      kept.back().id = std::move(id);
    }
    tiles_ = std::move(kept);
    targets_ = model.targets;
  }

  const auto hovered = model.hoveredTarget();
  const std::string hoveredId = hovered ? hovered->id() : std::string();
  for (std::size_t i = 0; i < tiles_.size(); ++i) {
    Tile& tile = tiles_[i];
    const std::string& id = tile.id;
    const bool isFresh = fresh[i];
    // The first tile waits 0.05 seconds, the third 0.13. A tile added while the tray is open also
    // waits according to its place in the row.
    const double delay = 0.05 + 0.04 * static_cast<double>(i);
    if (still) {
      tile.shown.jump(open ? 1 : 0);
    } else if (openChanged || (isFresh && open)) {
      // Tiles arrive one after the other; they all leave at once.
      tile.shown.animate(open ? 1 : 0, now,
                         !open  ? TrayCurve::easeOut(0.1)
                         : calm ? TrayCurve::easeOut(0.1)
                                : TrayCurve::spring(0.42, 0.74, delay));
    }

    const bool isHovered = id == hoveredId;
    const bool isPulsing = model.pulsing == id;
    // The changes are worked out before the stored flags are updated, so each animation starts
    // once per change and not on every follow.
    const bool hoverChanged = isFresh || isHovered != tile.hovered;
    const bool pulseChanged = isFresh || isPulsing != tile.pulsing;
    tile.hovered = isHovered;
    tile.pulsing = isPulsing;
    const double h = isHovered ? 1 : 0;
    // A new tile takes its hover look at once, as it has no earlier look to move from; only its
    // entrance is animated.
    if (still || isFresh) {
      tile.hover.jump(h);
      tile.lift.jump(3 * h);
      tile.flap.jump(h);
    } else if (hoverChanged) {
      tile.hover.animate(h, now, calmOr(calm, TrayCurve::spring(0.3, 0.62)));
      tile.lift.animate(3 * h, now, calmOr(calm, TrayCurve::spring(0.3, 0.62)));
      tile.flap.animate(h, now, calmOr(calm, TrayCurve::spring(0.34, 0.6)));
    }

    // Breathing starts and stops with the hover; a pulse wins over it.
    const bool swell = isHovered && !calm && !still;
    const bool swellChanged = swell != tile.swell;
    tile.swell = swell;
    // The pulse is tested first, so a tile that is both pulsing and hovered aims for 1.1.
    const double scale = isPulsing ? 1.1 : swell ? 1.025 : 1;
    if (still) {
      tile.scale.jump(scale);
    } else if (pulseChanged && !isFresh) {
      tile.scale.animate(scale, now, calmOr(calm, TrayCurve::spring(0.22, 0.5)));
    } else if (swellChanged && tile.scale.target() != scale) {
      // The target check lets a hover begin or end during a pulse without disturbing it, as the
      // scale stays 1.1 either way. A breath swings between 1.025 and wherever the scale stood
      // when it began.
      tile.scale.animate(scale, now, swell ? TrayCurve::breathing(1.3) : TrayCurve::easeOut(0.15));
    } else if (isFresh) {
      tile.scale.jump(scale);
    }
  }
}

// Not clamped, so a spring's slight overshoot shows in the outline's shape.
TrayFrame TrayMotion::outline(double now) const {
  return TrayFrame{x_.value(now), width_.value(now), height_.value(now), radius_.value(now)};
}

// A spring with damping below 1 can pass its target, and an opacity outside 0 to 1 would have no
// meaning.
double TrayMotion::opacity(double now) const { return std::clamp(opacity_.value(now), 0.0, 1.0); }

double TrayMotion::skyOpen(double now) const { return std::clamp(skyOpen_.value(now), 0.0, 1.0); }

double TrayMotion::contents(TrayStage stage, double now) const {
  const auto found = contents_.find(stage);
  return found == contents_.end() ? 0 : std::clamp(found->second.value(now), 0.0, 1.0);
}

TrayMotion::Row TrayMotion::row(double now) const {
  return Row{px_.value(now), py_.value(now), std::clamp(strength_.value(now), 0.0, 1.0)};
}

TileLook TrayMotion::tile(const std::string& id, double now) const {
  const auto found =
      std::find_if(tiles_.begin(), tiles_.end(), [&](const Tile& t) { return t.id == id; });
  if (found == tiles_.end()) return TileLook{};
  return tileAt(static_cast<std::size_t>(found - tiles_.begin()), now);
}

TileLook TrayMotion::tileAt(std::size_t index, double now) const {
  if (index >= tiles_.size()) return TileLook{};
  const Tile& t = tiles_[index];
  // Only hover is clamped, since it blends colours; scale, lift, flap and shown may overshoot, so
  // shown can briefly exceed 1.
  return TileLook{t.scale.value(now), t.lift.value(now), std::clamp(t.hover.value(now), 0.0, 1.0),
                  t.flap.value(now), t.shown.value(now)};
}

// A value still waiting out its delay counts as moving, so drawing does not stop before the last
// tiles have entered.
bool TrayMotion::resting(double now, bool breaths) const {
  for (const Animated* a :
       {&x_, &width_, &height_, &radius_, &opacity_, &skyOpen_, &px_, &py_, &strength_})
    if (!a->resting(now)) return false;
  for (const auto& [stage, fade] : contents_)
    if (!fade.resting(now)) return false;
  for (const Tile& t : tiles_)
    for (const Animated* a : {&t.scale, &t.lift, &t.hover, &t.flap, &t.shown})
      if (!a->resting(now) && (breaths || !a->breathing())) return false;
  return true;
}

}  // namespace brevanto::tray
