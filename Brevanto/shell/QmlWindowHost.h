// Makes the app's windows from their QML views for the WindowRegistry: one QQuickView per
// identifier, kept until the user closes it. A view that is not part of this build cannot be
// made (logged). Main thread only.
#pragma once

#include <QPointer>
#include <QQuickView>
#include <QVariantMap>
#include <functional>
#include <map>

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

 private:
  // A new window comes up in the middle of the screen the pointer is on.
  static void centreOnPointersScreen(QWindow& window);

  QQmlEngine& engine_;
  Properties properties_;
  Made made_;
  std::map<std::string, QPointer<QQuickView>> windows_;
};

}  // namespace brevanto
