/*
 * Shows the suggest sheet in a frameless QML window and feeds it through an adapter that packs the
 * model's state into one map. Opening a sheet replaces the model, adapter and window together,
 * checks the item's place, shows the window, and starts the model from the event loop. The model
 * sends no signals, so the adapter must announce a change after each step that alters it. Closing
 * hides the window after a short delay and keeps the objects until the next sheet or the panel's
 * end.
 */
#include "Brevanto/search/SuggestPanel.h"

#include <QCursor>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickView>
#include <QScreen>
#include <QTimer>
#include <QUrl>

#include "Brevanto/search/ThumbnailItem.h"

namespace brevanto::search {

SuggestSheetAdapter::SuggestSheetAdapter(SuggestSheetModel& model, std::function<void()> close,
                                         QObject* parent)
    : QObject(parent), model_(model), close_(std::move(close)) {
  ThumbnailItem::registerTypes();
}

QVariantMap SuggestSheetAdapter::view() const {
  // Indexed by the numeric value of Step, so the names must stay in the order of that enum.
  const char* steps[] = {"thinking", "ask", "nothing"};
  return {{"step", QString::fromLatin1(steps[static_cast<int>(model_.step())])},
          {"wide", model_.kind() == SuggestSheetModel::Kind::tidy},
          {"title", QString::fromStdString(model_.step() == SuggestSheetModel::Step::thinking
                                               ? model_.thinkingTitle()
                                               : model_.title())},
          {"message",
           QString::fromStdString(model_.step() == SuggestSheetModel::Step::thinking
                                      ? std::string("On this computer. It can take half a minute.")
                                      : model_.message())},
          {"note", QString::fromStdString(model_.note())},
          {"visible", visible_}};
}

void SuggestSheetAdapter::setVisible(bool visible) {
  visible_ = visible;
  emit changed();
}

// QML calls this; the work is done by the callback, which the panel binds to its own close().
void SuggestSheetAdapter::close() {
  if (close_) close_();
}

SuggestPanel::SuggestPanel(QQmlEngine& engine, LanguageModel& model,
                           drive::Preferences& preferences, std::string mountPoint)
    : engine_(engine),
      languageModel_(model),
      preferences_(preferences),
      mountPoint_(std::move(mountPoint)) {}

SuggestPanel::~SuggestPanel() = default;

void SuggestPanel::show(SuggestSheetModel::Kind kind, const std::string& path) {
  if (window_) window_->hide();
  // The window goes before the adapter its QML reads, and the adapter before the model it refers
  // to. Replacing the model first would leave the adapter with a dangling reference.
  window_.reset();
  adapter_.reset();
  model_ = std::make_unique<SuggestSheetModel>(kind, path);
  // Done before the QML loads, so a refused item shows its reason from the first view and never
  // the thinking step.
  model_->checkPlace(mountPoint_);
  adapter_ = std::make_unique<SuggestSheetAdapter>(*model_, [this] { close(); });

  window_ = std::make_unique<QQuickView>(&engine_, nullptr);
  window_->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  QSurfaceFormat format = window_->format();
  // A transparent window colour needs an alpha channel in the surface, and the format has to be
  // set before the window is created on screen.
  format.setAlphaBufferSize(8);
  window_->setFormat(format);
  window_->setColor(Qt::transparent);
  // Initial properties apply when the root object is created, so they must be set before
  // setSource.
  window_->setInitialProperties(
      {{"model", QVariant::fromValue(static_cast<QObject*>(adapter_.get()))}, {"fill", true}});
  window_->setResizeMode(QQuickView::SizeRootObjectToView);
  window_->setSource(QUrl(QStringLiteral("qrc:/qml/suggest/SuggestChrome.qml")));
  window_->resize(620, 760);
  QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
  // No screen is found when the pointer lies outside them all; the primary one is used then.
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen != nullptr) {
    const QRect free = screen->availableGeometry();
    // Centred across and 12 percent down the free area: 1920 x 1040 at the origin gives x 650 and
    // y 124.
    window_->setPosition(free.x() + (free.width() - 620) / 2,
                         free.y() + static_cast<int>(0.12 * free.height()));
  }
  window_->show();
  window_->raise();
  window_->requestActivate();
  SuggestSheetAdapter* adapter = adapter_.get();
  // Waits for the event loop, so the QML first exists with visible false and then sees it change.
  // The adapter is the timer's context: if another show() replaces it first, the call is dropped
  // and cannot start the new model twice.
  QTimer::singleShot(0, adapter, [this, adapter] {
    adapter->setVisible(true);
    model_->start(languageModel_, preferences_);
    adapter->refresh();
  });
}

void SuggestPanel::close() {
  if (!window_ || !adapter_) return;
  adapter_->setVisible(false);
  QQuickView* window = window_.get();
  // Leaves 150 ms for the QML to respond to visible turning false. With the window as context, a
  // pending hide is dropped when that window is destroyed.
  QTimer::singleShot(150, window, [window] { window->hide(); });
}

}  // namespace brevanto::search
