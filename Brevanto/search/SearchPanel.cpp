#include "Brevanto/search/SearchPanel.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QPalette>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTimer>
#include <QUrl>
#include <filesystem>

#include "Brevanto/look/Compositing.h"
#include "Brevanto/platform/LanguageModel.h"
#include "Brevanto/platform/PointerScreen.h"
#include "Brevanto/search/MimeKinds.h"
#include "Brevanto/search/SearchAdapter.h"
#include "DriveCore/platform/Preferences.h"

namespace brevanto::search {

namespace {

const MimeKinds& mimeKinds() {
  static const MimeKinds kinds;
  return kinds;
}

}  // namespace

void openInDesktop(const std::string& path) {
  QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}

void revealInFileManager(const std::string& path) {
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  call << QStringList{QUrl::fromLocalFile(QString::fromStdString(path)).toString()} << QString();
  const QDBusMessage answer = QDBusConnection::sessionBus().call(call, QDBus::Block, 2000);
  if (answer.type() != QDBusMessage::ReplyMessage)
    openInDesktop(std::filesystem::path(path).parent_path().string());
}

QPoint SearchPanel::origin(const QRect& available, const QSize& window) {
  const int x = available.x() + (available.width() - window.width()) / 2;
  const int y = available.y() + static_cast<int>(0.16 * available.height());
  return {x, y};
}

SearchPanel::SearchPanel(QQmlEngine& engine, SearchModel::Services services,
                         std::string displayName, std::function<std::string()> mountPoint)
    : engine_(engine), mountPoint_(std::move(mountPoint)), displayName_(std::move(displayName)) {
  services.post = [this](SearchModel::Task task) {
    QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
  };
  services.after = [this](std::chrono::milliseconds pause, SearchModel::Task task) {
    QTimer::singleShot(pause, this, std::move(task));
  };
  if (services.kinds == nullptr) services.kinds = &mimeKinds();
  model_ = std::make_unique<SearchModel>(std::move(services));
  SearchAdapter::Actions actions;
  actions.open = [mount = mountPoint_](const std::string& path) {
    openInDesktop(mount() + "/" + path);
  };
  actions.reveal = [mount = mountPoint_](const std::string& path) {
    revealInFileManager(mount() + "/" + path);
  };
  actions.close = [this] { hide(); };
  adapter_ = std::make_unique<SearchAdapter>(*model_, mimeKinds(), displayName_, std::move(actions));
}

SearchPanel::~SearchPanel() = default;

void SearchPanel::make() {
  window_ = std::make_unique<QQuickView>(&engine_, nullptr);
  window_->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  // Without a compositing manager the glass's shadow and corners would reach the screen black:
  // the card then fills a window that follows its height. A compositing manager that starts or
  // stops while the window is kept changes its look.
  const bool clear = followCompositing(*window_, QGuiApplication::palette().window().color());
  window_->setTitle(QString::fromStdString(displayName_));
  window_->setInitialProperties(
      {{"model", QVariant::fromValue(static_cast<QObject*>(adapter_.get()))},
       {"fill", true},
       {"opaque", !clear}});
  window_->setResizeMode(QQuickView::SizeRootObjectToView);
  window_->setSource(QUrl(QStringLiteral("qrc:/qml/search/SearchChrome.qml")));
  sizeToContent(*window_, QSize(kWidth, kHeight));
  // Another window taking the keyboard, or the app going to the back, hides it. While the
  // keyboard passes from another of the app's windows to this one, X can leave the app with no
  // active window for a moment (longer on a loaded machine): that is not the app going to the
  // back, so only a window that has had the keyboard since it was shown goes then.
  connect(window_.get(), &QWindow::activeChanged, this, [this] {
    if (!window_) return;
    if (window_->isActive())
      hadKeyboard_ = true;
    else if (model_->visible())
      hide();
  });
  connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
    if (s != Qt::ApplicationActive && hadKeyboard_) hide();
  });
}

bool SearchPanel::showing() const { return window_ && window_->isVisible(); }

void SearchPanel::show() {
  model_->clear();
  if (!window_) make();
  hadKeyboard_ = window_->isActive();
  if (const auto free = freeAreaUnderPointer()) window_->setPosition(origin(*free, window_->size()));
  window_->show();
  window_->raise();
  window_->requestActivate();
  QTimer::singleShot(0, this, [this] {
    model_->setVisible(true);
    model_->raiseFocusTick();
    if (window_) window_->requestActivate();
    // The model is warmed only when the user allows it and it can run.
    const auto& services = model_->services();
    if (services.preferences != nullptr && services.preferences->getBool("aiEnabled", false) &&
        services.model != nullptr && !modelUnavailableReason(*services.model))
      services.model->prewarm();
  });
}

void SearchPanel::hide() {
  if (!showing()) return;
  if (!model_->visible()) {
    window_->hide();
    return;
  }
  model_->setVisible(false);
  // The exit plays first; a show in between keeps the window.
  QTimer::singleShot(140, this, [this] {
    if (window_ && !model_->visible()) window_->hide();
  });
}

void SearchPanel::toggle() {
  if (showing() && model_->visible())
    hide();
  else
    show();
}

}  // namespace brevanto::search
