#include "Brevanto/shell/TrayIcon.h"

#include <QAction>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

#include "Brevanto/look/AppIcon.h"
#include "Brevanto/look/MenuIcon.h"
#include "Brevanto/panel/PanelModel.h"
#include "Brevanto/shell/TrayBackground.h"
#include "Brevanto/shell/TrayStatus.h"

namespace brevanto {

TrayIcon::TrayIcon(const drive::Clock& clock, std::function<drive::DriveStatus()> status,
                   std::function<bool()> mounted, const QString& name)
    : animator_(clock),
      clock_(clock),
      status_(std::move(status)),
      mounted_(std::move(mounted)),
      name_(name.toStdString()),
      icon_(std::make_unique<QSystemTrayIcon>()) {
  icon_->setToolTip(name);
  menu_ = std::make_unique<QMenu>();
  // The drive's problem heads the menu, where panels that show no hover text still show it.
  problem_ = menu_->addAction(QString());
  problem_->setEnabled(false);
  problem_->setVisible(false);
  menu_->addSeparator()->setVisible(false);
  // Every desktop's way into the drop tray; under Wayland the only one.
  QAction* tray = menu_->addAction(QStringLiteral("Open Drop Tray"));
  connect(tray, &QAction::triggered, this, &TrayIcon::dropTrayRequested);
  quit_ = menu_->addAction(QString());
  connect(quit_, &QAction::triggered, this, &TrayIcon::quitRequested);
  quitNote_ = menu_->addAction(QString());
  quitNote_->setEnabled(false);
  wordQuit();
  connect(menu_.get(), &QMenu::aboutToShow, this, &TrayIcon::wordQuit);
  icon_->setContextMenu(menu_.get());
  connect(icon_.get(), &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger) emit panelRequested();
          });

  animator_.onLookChanged = [this] { redraw(); };
  frames_.setInterval(1000 / 30);
  connect(&frames_, &QTimer::timeout, this, [this] { animator_.tick(); });
  animator_.onTimer = [this](bool running) {
    if (running)
      frames_.start();
    else
      frames_.stop();
  };
  // Qt makes its choice of host once, with the icon.
  statusNotifier_ = TrayBackground::statusNotifierHost();
  redraw();
  icon_->show();
  // The tray shows where the icon sits only once the host has taken it in.
  QTimer::singleShot(300, this, &TrayIcon::followTray);

  // The first status is handed over as the label appears; later ones only when they differ.
  statusPoll_.setInterval(1000);
  connect(&statusPoll_, &QTimer::timeout, this, &TrayIcon::poll);
  statusPoll_.start();
  poll();
}

TrayIcon::~TrayIcon() {
  animator_.onLookChanged = nullptr;
  animator_.onTimer = nullptr;
}

void TrayIcon::followTray() {
  // A StatusNotifierItem host draws the icon where the app cannot see: it stays unknown.
  std::optional<bool> dark;
  if (!statusNotifier_) {
    const TrayBackground::XEmbedHost host = TrayBackground::xembedHost();
    dark = host.dark;
    if (!dark && host.window != 0)
      dark = pixels_.looksDark(clock_.now(), host.window, iconGeometry());
  }
  if (dark == darkTray_) return;
  darkTray_ = dark;
  redraw();
}

void TrayIcon::wordQuit() {
  const panel::MenuItem item = panel::quitItem(name_, mounted_ && mounted_());
  quit_->setText(QString::fromStdString(item.title));
  quitNote_->setText(QString::fromStdString(item.note));
  quitNote_->setVisible(!item.note.empty());
}

void TrayIcon::poll() {
  // The tray host can change its look (a theme, another host) while the app runs.
  followTray();
  // A menu handed to the desktop over D-Bus may not say when it opens: kept current here too.
  wordQuit();
  drive::DriveStatus now = status_();
  if (last_ && *last_ == now) return;
  last_ = now;
  animator_.update(now);
  const std::optional<std::string> problem = trayProblemText(now);
  icon_->setToolTip(QString::fromStdString(trayToolTip(name_, now)));
  problem_->setText(QString::fromStdString(problem.value_or("")));
  problem_->setVisible(problem.has_value());
  menu_->actions().at(1)->setVisible(problem.has_value());
}

void TrayIcon::redraw() {
  // Light where the tray's background is not known: the rim then makes it read on any.
  const bool dark = darkTray_.value_or(true);
  const qreal scale = qGuiApp != nullptr ? qGuiApp->devicePixelRatio() : 1;
  // Trays do not colour template images: colour it for the tray's own background.
  QImage image =
      animator_.full()
          ? MenuIcon::image(animator_.look(), true, dark, scale)
          : MenuIcon::colouredTemplate(MenuIcon::image(animator_.look(), false, dark, scale), dark);
  if (!darkTray_) image = MenuIcon::onAnyPanel(image);
  // The still cloud also goes by the name of the installed symbolic icon: a StatusNotifierItem
  // host that finds it in its theme draws it in the panel's own colour. The animations and the
  // attention dot have no name; the host draws their pictures.
  if (statusNotifier_ && !animator_.full() && animator_.look() == MenuIconLook::idle() &&
      AppIcon::trayIconInstalled()) {
    icon_->setIcon(
        AppIcon::named(QPixmap::fromImage(image), QString::fromLatin1(AppIcon::kTrayName)));
    return;
  }
  icon_->setIcon(QIcon(QPixmap::fromImage(image)));
}

void TrayIcon::showMessage(const QString& title, const QString& text) {
  icon_->showMessage(title, text);
}

QRect TrayIcon::iconGeometry() const { return icon_ ? icon_->geometry() : QRect(); }

}  // namespace brevanto
