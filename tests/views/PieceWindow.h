// A piece of the app's QML, given as text, in a shown offscreen window with the shell context
// the app installs: its parts found by object name, and the clock let run for animations.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <algorithm>
#include <memory>

#include "Brevanto/shell/ShellContext.h"

namespace testing_views {

// `body` (a QML item, with the setup, suggest and sharing views importable) in a shown window.
struct PieceWindow {
  explicit PieceWindow(const QByteArray& body, brevanto::ViewContext context = {})
      : shell(context) {
    shell.install(engine);
    QQmlComponent component(&engine);
    component.setData(
        "import QtQuick\nimport QtQuick.Layouts\nimport \"setup\"\nimport "
        "\"suggest\"\nimport \"sharing\"\n" +
            body,
        QUrl(QStringLiteral("qrc:/qml/Probe.qml")));
    root.reset(qobject_cast<QQuickItem*>(component.create()));
    EXPECT_TRUE(root) << component.errorString().toStdString();
    if (!root) return;
    window.resize(std::max(1, int(root->width())), std::max(1, int(root->height())));
    root->setParentItem(window.contentItem());
    window.show();
    QCoreApplication::processEvents();
  }
  ~PieceWindow() {
    if (root) root->setParentItem(nullptr);
  }
  QQuickItem* item(const char* name) {
    QQuickItem* found = find(root.get(), QLatin1String(name));
    if (!found) ADD_FAILURE() << "no item named " << name;
    return found;
  }
  QVariant property(const char* name, const char* property) {
    QQuickItem* found = item(name);
    return found ? found->property(property) : QVariant();
  }
  // Lets the clock run: timers fire and animations step.
  void wait(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      (void)window.grabWindow();
    }
  }
  static QQuickItem* find(QQuickItem* from, QLatin1String name) {
    if (from == nullptr) return nullptr;
    if (from->objectName() == name) return from;
    for (QQuickItem* child : from->childItems())
      if (QQuickItem* found = find(child, name)) return found;
    return nullptr;
  }

  QQmlEngine engine;
  brevanto::ShellContext shell;
  QQuickWindow window;
  std::unique_ptr<QQuickItem> root;
};

}  // namespace testing_views
