/*
 * Shows a new device's request to open the drive and carries the person's answer back to the
 * device centre. The adapter flattens the centre's state into a map for QML; its invokables change
 * the centre first and emit changed after, so QML rereads the new state. The panel builds its
 * window on the first show, hides it between uses, and keeps the centre's visible flag in step
 * with that.
 */
#include "Brevanto/people/views/DevicePanel.h"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickView>
#include <QTimer>
#include <QVariantList>

#include "Brevanto/people/DeviceCenter.h"
#include "Brevanto/platform/FloatingView.h"
#include "Brevanto/platform/PointerScreen.h"
#include "Brevanto/views/ViewText.h"

namespace brevanto {

namespace {


}  // namespace

DeviceAllowAdapter::DeviceAllowAdapter(DeviceCenter& center, std::function<void()> close,
                                       QObject* parent)
    : QObject(parent), center_(center), close_(std::move(close)) {}

// The order of the tests decides what is shown: an allowed device comes before an ended request,
// and that before an open one. The first three results return early with only visible, content,
// title and detail set.
QVariantMap DeviceAllowAdapter::view() const {
  const DeviceCenter& c = center_;
  QVariantMap v;
  v["visible"] = c.visible;
  if (c.allowed) {
    v["content"] = QStringLiteral("allowed");
    v["title"] = qText("\u201c" + *c.allowed + "\u201d can open your drive");
    v["detail"] = QStringLiteral(
        "Your files appear in the file manager there in a moment. The key went straight to it, "
        "sealed.");
    return v;
  }
  if (c.ended && c.ended->kind == DeviceCenter::Ended::Kind::refused) {
    v["content"] = QStringLiteral("refused");
    v["title"] = QStringLiteral("Request refused");
    v["detail"] = qText("The code was wrong three times, so \u201c" + c.ended->name +
                        "\u201d was not let in. If it is yours, ask again from it.");
    return v;
  }
  // Takes every end other than a refusal.
  if (c.ended) {
    v["content"] = QStringLiteral("ranOut");
    v["title"] = QStringLiteral("That request ran out");
    v["detail"] =
        QStringLiteral("Nothing was shared. Ask again from the new device when you are ready.");
    return v;
  }
  // A request can be there before its code is, and typing makes sense only once both are.
  const bool arrived = c.asking && c.asking->code;
  v["content"] = QStringLiteral("asking");
  v["title"] = qText("Let \u201c" + (c.asking ? c.asking->name : std::string("a new device")) +
                     "\u201d open your drive?");
  v["detail"] = QStringLiteral(
      "It signed in to your account and asked for your drive. If it is yours and in front of "
      "you, type the code it shows.");
  v["warning"] = QStringLiteral(
      "Allow gives that device the key to your files, for good. If you did not just sign in on "
      "another device, choose Don\u2019t Allow.");
  // There are six boxes whatever was typed: "482" gives 4, 8, 2 and three empty strings. The size
  // test keeps the index inside typed.
  QVariantList digits;
  for (int i = 0; i < 6; ++i)
    digits.push_back(i < static_cast<int>(c.typed.size()) ? qText(std::string(1, c.typed[i]))
                                                          : QString());
  v["digits"] = digits;
  v["typed"] = qText(c.typed);
  v["count"] = static_cast<int>(c.typed.size());
  v["wrong"] = c.wrong;
  v["misses"] = c.misses;
  v["arrived"] = arrived;
  v["fieldEnabled"] = arrived && !c.working;
  v["working"] = c.working;
  v["canAllow"] = c.canAllow();
  v["allowTitle"] = c.working ? QStringLiteral("Allowing\u2026") : QStringLiteral("Allow");
  // A problem counts only once the code has arrived; until then the status stays on the waiting
  // line.
  v["statusIsProblem"] = arrived && c.problem.has_value();
  v["status"] = !arrived    ? QStringLiteral("Waiting for it to show its code\u2026")
                : c.problem ? qText(*c.problem)
                            : QStringLiteral("Type the six digits the new device shows.");
  return v;
}

// The digits on screen come from the centre's typed, not from this text, so QML shows what the
// centre kept.
void DeviceAllowAdapter::type(const QString& text) {
  center_.update(text.toStdString());
  emit changed();
}

// Leaves the panel open, so that the working state and then the result can be shown in it.
void DeviceAllowAdapter::allow() {
  center_.allow();
  emit changed();
}

void DeviceAllowAdapter::refuse() {
  // Guards the dereference below; with no open request the panel stays as it is.
  if (!center_.asking) return;
  center_.refuse(*center_.asking);
  emit changed();
  if (close_) close_();
}

void DeviceAllowAdapter::done() {
  center_.dismiss();
  emit changed();
  if (close_) close_();
}

DevicePanel::DevicePanel(QQmlEngine& engine, DeviceCenter& center, QObject* parent)
    : QObject(parent), engine_(engine), center_(center), adapter_(center, [this] { close(); }) {}

// Defined here because QQuickView must be a complete type. window_ is declared last and so is
// destroyed before adapter_, which it was given.
DevicePanel::~DevicePanel() = default;

void DevicePanel::show() {
  if (!window_) {
    window_ = floatingView(engine_, &adapter_, QStringLiteral("qrc:/qml/people/DeviceChrome.qml"));
    // Shown over what the person is doing without taking the keyboard from it.
    window_->setProperty("_q_showWithoutActivating", true);
  }
  // Worked out again on each show, as the pointer may have moved; with no free area the window
  // keeps its place.
  if (const auto free = freeAreaUnderPointer())
    window_->setPosition(centredAbove(*free, window_->size(), 0.08));
  window_->show();
  window_->raise();
  // Runs on the next turn of the event loop, so visible turns true after the window was shown.
  // With this as context, the call is dropped if the panel goes first.
  QTimer::singleShot(0, this, [this] {
    center_.visible = true;
    adapter_.refresh();
  });
}

void DevicePanel::close() {
  if (!window_) return;
  center_.visible = false;
  adapter_.refresh();
  QQuickView* window = window_.get();
  // The window stays up for 150 ms after visible fell, so QML can still draw the change. The timer
  // is tied to the window and dies with it.
  QTimer::singleShot(150, window, [window] { window->hide(); });
}

}  // namespace brevanto
