// The floating search window: a frameless 720 x 590 window near the top of the screen under
// the pointer that takes the keyboard at once and hides as soon as the user turns to
// anything else. It owns the app's one search model and plays the window's entrance and exit
// through the model's `visible`. Under Wayland the compositor places it. Main thread only.
#pragma once

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <functional>
#include <memory>
#include <string>

#include "Brevanto/search/SearchModel.h"

class QQmlEngine;
class QQuickView;

namespace brevanto::search {

class SearchAdapter;

class SearchPanel : public QObject {
  Q_OBJECT

 public:
  static constexpr int kWidth = 720;
  static constexpr int kHeight = 590;

  // `services` without post, after and changed (the panel supplies them). `engine` and what
  // the services point to must outlive the panel. `mountPoint` gives the drive's folder as it
  // is named now; a hit is opened and revealed under it.
  SearchPanel(QQmlEngine& engine, SearchModel::Services services, std::string displayName,
              std::function<std::string()> mountPoint);
  ~SearchPanel() override;

  // Opens the window empty, on the screen under the pointer, with the keyboard in the field.
  void show();
  void hide();
  void toggle();
  bool showing() const;
  SearchModel& model() { return *model_; }

  // The window's top-left corner: centred across the screen's free area, its top 16 % of
  // that area's height below the area's top.
  static QPoint origin(const QRect& available, const QSize& window);

 private:
  void make();

  QQmlEngine& engine_;
  std::function<std::string()> mountPoint_;
  std::string displayName_;
  std::unique_ptr<SearchModel> model_;
  std::unique_ptr<SearchAdapter> adapter_;
  std::unique_ptr<QQuickView> window_;
  bool hadKeyboard_ = false;  // the window has been active since it was last shown
};

// Opens a file of the drive with its application, and shows one in the file manager (the
// freedesktop FileManager1 service; without one, its folder opens).
void openInDesktop(const std::string& path);
void revealInFileManager(const std::string& path);

}  // namespace brevanto::search
