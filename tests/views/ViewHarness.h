// A view made from the app's QML resources in a real offscreen window, with the shell context
// the app installs, and lookups of its parts by object name.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QThread>
#include <QVariant>
#include <memory>
#include <string>

#include "Brevanto/shell/ShellContext.h"

namespace testing_views {

// Rests the pointer on the middle of `over` until a tooltip shows: its text, or empty when none
// showed within two seconds.
inline std::string tipShownOver(QQuickWindow& window, QQuickItem* over) {
  if (over == nullptr) return {};
  // The window takes its size, which the pointer's delivery looks at, from its events.
  QCoreApplication::processEvents();
  (void)window.grabWindow();
  const QPointF at = over->mapToScene(QPointF(over->width() / 2, over->height() / 2));
  QMouseEvent move(QEvent::MouseMove, at, window.mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  QCoreApplication::sendEvent(&window, &move);
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < 2000) {
    QCoreApplication::processEvents();
    // Tooltips lie over the whole window.
    for (QQuickItem* item : window.contentItem()->childItems())
      if (item->objectName() == QLatin1String("hoverTip") && item->isVisible())
        return item->property("text").toString().toStdString();
    QThread::msleep(20);
  }
  return {};
}

class ViewHarness {
 public:
  ViewHarness(const QString& view, const QVariantMap& properties,
              brevanto::ViewContext context = {})
      : shell_(context) {
    shell_.install(engine_);
    QQmlComponent component(&engine_, QUrl(QStringLiteral("qrc:/qml/") + view));
    if (!component.isReady()) {
      ADD_FAILURE() << view.toStdString() << ": " << component.errorString().toStdString();
      return;
    }
    object_.reset(component.createWithInitialProperties(properties));
    root_ = qobject_cast<QQuickItem*>(object_.get());
    if (root_ == nullptr) {
      ADD_FAILURE() << view.toStdString() << ": " << component.errorString().toStdString();
      return;
    }
    window_.resize(static_cast<int>(std::max(1.0, root_->implicitWidth())),
                   static_cast<int>(std::max(1.0, root_->implicitHeight())));
    root_->setParentItem(window_.contentItem());
    root_->setSize(QSizeF(root_->implicitWidth(), root_->implicitHeight()));
    window_.show();
    window_.requestActivate();
    settle();
  }
  ~ViewHarness() {
    if (root_) root_->setParentItem(nullptr);
  }

  // Runs what the view queued, and deletes what it let go (a sheet's loader deactivated).
  void settle() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // Positions are settled by a layout pass, which runs when the window draws.
  void layOut() { (void)window_.grabWindow(); }
  QQuickItem* root() const { return root_; }
  QQuickWindow& window() { return window_; }

  // The visible-or-not item of that name; fails the test when there is none.
  // Views make their delegates in a layout pass, which a loaded machine may not have run
  // yet: a name not found is looked for again after one.
  QQuickItem* item(const char* name) {
    QQuickItem* found = find(root_, QString::fromLatin1(name));
    if (found == nullptr) {
      layOut();
      found = find(root_, QString::fromLatin1(name));
    }
    if (found == nullptr) ADD_FAILURE() << "no item named " << name;
    return found;
  }
  bool has(const char* name) {
    layOut();
    return find(root_, QString::fromLatin1(name)) != nullptr;
  }
  QVariant property(const char* name, const char* property) {
    QQuickItem* found = item(name);
    return found ? found->property(property) : QVariant();
  }
  std::string text(const char* name) {
    return property(name, "text").toString().toStdString();
  }
  // Visible on screen: the item and every parent (QQuickItem::isVisible is effective).
  bool shows(const char* name) {
    QQuickItem* found = item(name);
    return found && found->isVisible() && found->opacity() > 0;
  }
  bool enabled(const char* name) {
    QQuickItem* found = item(name);
    return found && found->isEnabled();
  }
  // Presses a button the way a click does: nothing happens when it is disabled.
  void click(const char* name) {
    QQuickItem* found = item(name);
    if (found) QMetaObject::invokeMethod(found, "click");
    settle();
  }
  // A real press and release of the left button at a point of the window.
  void clickAt(QPointF point) {
    const QPointF global = window_.mapToGlobal(point);
    for (const auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      QMouseEvent event(type, point, global, Qt::LeftButton,
                        type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                        Qt::NoModifier);
      QCoreApplication::sendEvent(&window_, &event);
    }
    settle();
  }
  // The tooltip of the item of that name, once the pointer rests on it; empty when none shows.
  std::string tip(const char* name) { return tipShownOver(window_, item(name)); }
  // A key pressed where the focus is.
  void key(Qt::Key key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(&window_, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QCoreApplication::sendEvent(&window_, &release);
    settle();
  }
  // Presses the left button at the start of an item's text and lets go at its end.
  void dragAcross(QQuickItem* over) {
    layOut();
    const QPointF from = over->mapToScene(QPointF(1, 4));
    const QPointF to = over->mapToScene(QPointF(over->width() - 1, over->height() - 4));
    const auto send = [this](QEvent::Type type, QPointF at, Qt::MouseButtons held) {
      QMouseEvent event(type, at, window_.mapToGlobal(at),
                        type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held,
                        Qt::NoModifier);
      QCoreApplication::sendEvent(&window_, &event);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton);
    send(QEvent::MouseMove, (from + to) / 2, Qt::LeftButton);
    send(QEvent::MouseMove, to, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, to, Qt::NoButton);
    settle();
  }
  // A field's edit as the user makes it, then its signal.
  void edit(QQuickItem* input, const QString& text) {
    input->setProperty("text", text);
    QMetaObject::invokeMethod(input, "textEdited");
    settle();
  }
  void signal(QQuickItem* target, const char* name) {
    QMetaObject::invokeMethod(target, name);
    settle();
  }

 private:
  // Through the visual tree too: a repeater's items are not its view's QObject children.
  static QQuickItem* find(QQuickItem* from, const QString& name) {
    if (from == nullptr) return nullptr;
    if (from->objectName() == name) return from;
    for (QQuickItem* child : from->childItems())
      if (QQuickItem* found = find(child, name)) return found;
    for (QObject* child : from->children())
      if (auto* item = qobject_cast<QQuickItem*>(child))
        if (QQuickItem* found = find(item, name)) return found;
    return nullptr;
  }

  QQmlEngine engine_;
  brevanto::ShellContext shell_;
  QQuickWindow window_;
  std::unique_ptr<QObject> object_;
  QQuickItem* root_ = nullptr;
};

}  // namespace testing_views
