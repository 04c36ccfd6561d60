// What the main window's first opening needs, made while the tray waits for its first click:
// its views compiled (on the type loader's thread), then, once, the symbols' icon files found,
// the image reader's formats loaded, the window's text styles' fonts and glyphs ready and the
// window drawn once unseen, so that the click only makes and draws the window. Nothing is shown.
// Owned by the app's shell; main thread only.
#pragma once

#include <memory>

class QQmlComponent;
class QSizeF;
class QQmlEngine;

namespace brevanto {

class MainWindowPreload {
 public:
  // Starts at once; `engine` must outlive this object.
  explicit MainWindowPreload(QQmlEngine& engine);
  ~MainWindowPreload();
  MainWindowPreload(const MainWindowPreload&) = delete;
  MainWindowPreload& operator=(const MainWindowPreload&) = delete;

  // True once the views are compiled (or failed to be: the window then reports it when made)
  // and the rest is warm.
  bool done() const;

 private:
  // Each done once per process (icons, fonts and glyphs are shared by engines), each in a turn
  // of its own so that the tray stays responsive.
  static void findIcons();
  static void readyFonts();
  static void drawOnce(QQmlComponent& views);
  static void keepPicturesInHeap(QSizeF window);

  std::unique_ptr<QQmlComponent> views_;
  bool started_ = false;
  bool warmed_ = false;
};

}  // namespace brevanto
