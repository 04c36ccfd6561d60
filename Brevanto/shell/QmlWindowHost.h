// Makes the app's windows from their QML views for the WindowRegistry: one QQuickView per
// identifier, kept until the user closes it, framed by the desktop. A view that is not part of
// this build cannot be made (logged). Making the host also dresses every window of the app as
// the desktop expects: each carries the app's icon, and the frameless ones (panels, sheets, the
// search window) stay out of the task bar. Main thread only.
#pragma once

#include <QMargins>
#include <QPointer>
#include <QQuickView>
#include <QRect>
#include <QSize>
#include <QVariantMap>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "Brevanto/shell/WindowRegistry.h"

class QQmlEngine;

namespace brevanto {

class QmlWindowHost : public WindowHost {
 public:
  // The initial properties of a window's view, asked each time it is made.
  using Properties = std::function<QVariantMap(const std::string& id)>;
  // Called with each view that was made, to connect its signals.
  using Made = std::function<void(const std::string& id, QQuickView& view)>;

  // `engine` must outlive the host.
  QmlWindowHost(QQmlEngine& engine, Properties properties, Made made);
  ~QmlWindowHost() override;

  bool create(const WindowSpec& spec) override;
  bool exists(const std::string& id) const override;
  void raise(const std::string& id) override;
  void close(const std::string& id);

  // Where a window of client size `wanted` goes in a screen's free area `available`, its frame
  // adding `frame`: no larger than the free area holds (but not squeezed below `smallest`,
  // nor grown to it), centred on `centre` (the free area's middle when none), then moved so
  // that its frame lies inside the free area, the title bar first.
  static QRect placed(QSize wanted, QSize smallest, const QRect& available, const QMargins& frame,
                      std::optional<QPoint> centre);

 private:
  // Sizes and places `view` for `wanted`: a window that is shown keeps its centre, a new one
  // comes up in the middle of the screen the pointer is on. A fixed window takes exactly that
  // size; a resizable one may be made as small as `smallest` (or the screen).
  static void fit(QQuickView& view, QSize wanted, QSize smallest, bool fixed);

  QQmlEngine& engine_;
  Properties properties_;
  Made made_;
  std::map<std::string, QPointer<QQuickView>> windows_;
  std::unique_ptr<QObject> dresser_;
};

}  // namespace brevanto
