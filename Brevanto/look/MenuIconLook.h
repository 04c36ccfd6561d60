// One look of the menu-bar cloud: what the animator decides and the drawing shows. A plain
// value, compared by kind and every number.
#pragma once

namespace brevanto {

struct MenuIconLook {
  enum class Kind { idle, uploading, done, gulp };

  Kind kind = Kind::idle;
  double level = 0;  // uploading: the fraction of the cloud filled
  double phase = 0;  // uploading: the wave's phase in radians
  double life = 0;   // done, gulp: the fraction of the animation that has passed

  static MenuIconLook idle() { return {}; }
  static MenuIconLook uploading(double level, double phase) {
    return {Kind::uploading, level, phase, 0};
  }
  static MenuIconLook done(double life) { return {Kind::done, 0, 0, life}; }
  static MenuIconLook gulp(double life) { return {Kind::gulp, 0, 0, life}; }

  friend bool operator==(const MenuIconLook&, const MenuIconLook&) = default;
};

}  // namespace brevanto
