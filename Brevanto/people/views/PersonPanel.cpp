/*
 * Turns the person sheet's model into one map of texts and flags for QML, and opens, places and
 * hides the window that draws it. Typing, picking and submitting go from QML through the adapter
 * into the model and end in `changed`, after which QML reads the whole map again. Showing an item
 * builds a new model, adapter and window, in that order, because the window holds a plain pointer
 * to the adapter. Closing only hides the window; both objects stay until the next item replaces
 * them.
 */
#include "Brevanto/people/views/PersonPanel.h"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickView>
#include <QTimer>
#include <QVariantList>

#include "Brevanto/people/PeopleCenter.h"
#include "Brevanto/people/PersonSheetModel.h"
#include "Brevanto/platform/FloatingView.h"
#include "Brevanto/platform/PointerScreen.h"
#include "Brevanto/platform/QtOpenPanel.h"
#include "Brevanto/views/ViewText.h"
#include "DriveCore/people/ShareCode.h"

namespace brevanto {

namespace {

// "Share code W 2 P J - …": read out character by character.
QString spelled(const std::string& prefix, const std::string& code) {
  // The prefix goes in as it is, so it must bring its own trailing space: "Share code " with "W2P"
  // gives "Share code W 2 P".
  std::string out = prefix;
  for (std::size_t i = 0; i < code.size(); ++i) {
    if (i) out += ' ';
    out += code[i];
  }
  return qText(out);
}

}  // namespace

PersonSheetAdapter::PersonSheetAdapter(std::shared_ptr<PersonSheetModel> model, Around around,
                                       QObject* parent)
    : QObject(parent), model_(std::move(model)), around_(std::move(around)) {
  model_->changed = [this] { emit changed(); };
}

// The model is shared and may outlive this adapter; left in place, the callback would then run on
// a destroyed `this`.
PersonSheetAdapter::~PersonSheetAdapter() { model_->changed = nullptr; }

// The keys set before the switch are there in every step. Those set inside a case exist only in
// that step, so QML has to go by `step` before it reads `chips` or `code`.
QVariantMap PersonSheetAdapter::view() const {
  const PersonSheetModel& m = *model_;
  const std::string& app = around_.appDisplayName;
  QVariantMap v;
  v["visible"] = m.visible;
  v["name"] = qText(m.name);
  v["isFolder"] = m.isFolder;
  v["email"] = qText(m.email);
  v["problem"] = qText(m.problem.value_or(""));
  v["hasProblem"] = m.problem.has_value();
  v["sharing"] = m.sharing;
  v["canShare"] = m.canShare();
  v["shareTitle"] = m.sharing ? QStringLiteral("Sharing\u2026") : QStringLiteral("Share");
  switch (m.step.kind) {
    case PersonSheetModel::Step::Kind::form: {
      v["step"] = QStringLiteral("form");
      v["title"] = qText("Share \u201c" + m.name + "\u201d");
      v["subtitle"] = qText("With somebody who uses " + app +
                            ". It appears in their drive, to open and to copy. They cannot change "
                            "yours.");
      v["note"] = m.alwaysAsk() ? QStringLiteral(
                                      "You have chosen to ask for a code every time: you will "
                                      "be shown one to tell them.")
                                : QStringLiteral(
                                      "The first time you share with somebody you are shown a "
                                      "code to tell them. After that, sharing with them needs "
                                      "no code.");
      QVariantList chips;
      const std::string typed = [&] {
        std::string t = m.email;
        for (char& c : t)
          if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return t;
      }();
      // `initials` carries the full name, or the email when there is no name; it is not shortened
      // here.
      for (const drive::Person& p : m.suggestions())
        chips.push_back(QVariantMap{{"email", qText(p.email)},
                                    {"initials", qText(p.name.value_or(p.email))},
                                    {"short", qText(p.shortName())},
                                    {"chosen", typed == p.email}});
      v["chips"] = chips;
      break;
    }
    case PersonSheetModel::Step::Kind::code: {
      // Formatted once, so the code on screen and its spelled-out label agree. `copyCode` hands
      // the model the unformatted one.
      const std::string shown = drive::ShareCode::format(m.step.code);
      v["step"] = QStringLiteral("code");
      v["title"] = qText("Tell " + m.sharedWithName() + " this code");
      v["subtitle"] = qText("They type it once in " + app + ". Then \u201c" + m.name +
                            "\u201d opens for them, and later shares need no code.");
      v["code"] = qText(shown);
      v["codeLabel"] = spelled("Share code ", shown);
      v["copyTitle"] = m.copied ? QStringLiteral("Copied") : QStringLiteral("Copy Code");
      v["instruction"] = qText("Say it, or send it in a message: any way except an email to " +
                               m.sharedWith + ". If they have no " + app +
                               " account yet, an invitation is on its way to them, and this waits "
                               "for them.");
      break;
    }
    case PersonSheetModel::Step::Kind::sent:
      v["step"] = QStringLiteral("sent");
      v["title"] = qText("Shared with " + m.sharedWithName());
      v["subtitle"] =
          qText("\u201c" + m.name + "\u201d is in their Shared with Me folder the next time " +
                app + " is open on their computer.");
      break;
  }
  return v;
}

// Writing the model's field tells nobody by itself, hence the signal here.
void PersonSheetAdapter::setVisible(bool visible) {
  model_->visible = visible;
  emit changed();
}

void PersonSheetAdapter::setEmail(const QString& text) {
  model_->email = text.toStdString();
  emit changed();
}

void PersonSheetAdapter::pick(const QString& email) { setEmail(email); }

void PersonSheetAdapter::submit() {
  model_->submit();
  emit changed();
}

void PersonSheetAdapter::copyCode() {
  // Outside the code step there is nothing to copy, and QML is not told of a change.
  if (model_->step.kind != PersonSheetModel::Step::Kind::code) return;
  model_->copyCode(model_->step.code, around_.copy);
  emit changed();
}

void PersonSheetAdapter::close() {
  if (around_.close) around_.close();
}

PersonPanel::PersonPanel(QQmlEngine& engine, PeopleCenter& center, Links links, QObject* parent)
    : QObject(parent), engine_(engine), center_(center), links_(std::move(links)) {}

PersonPanel::~PersonPanel() = default;

void PersonPanel::show(const std::filesystem::path& item) {
  if (links_.startServices) links_.startServices();
  if (window_) window_->hide();
  auto model = PersonSheetModel::make(item, center_);
  // A problem does not stop the sheet from opening; it is shown in it. Without the links, the
  // mount point counts as empty and the user as signed out.
  model->problem = PersonSheetModel::openProblem(
      item, links_.mountPoint ? links_.mountPoint() : std::filesystem::path(),
      links_.isSignedIn && links_.isSignedIn());
  PersonSheetAdapter::Around around;
  around.close = [this] { close(); };
  around.copy = links_.copy;
  around.appDisplayName = links_.appDisplayName;
  // The old window goes before the adapter it shows.
  std::unique_ptr<QQuickView> old = std::move(window_);
  old.reset();
  adapter_ = std::make_unique<PersonSheetAdapter>(model, std::move(around));

  window_ =
      floatingView(engine_, adapter_.get(), QStringLiteral("qrc:/qml/people/PersonChrome.qml"));
  // On a free area of 1920 x 1040 at the origin, a 520 x 520 window lands at x 700 and y 260 - 62
  // = 198. With no screen, the position is left alone.
  if (const auto free = freeAreaUnderPointer())
    window_->setPosition(centredAbove(*free, window_->size(), 0.06));
  window_->show();
  window_->raise();
  window_->requestActivate();
  PersonSheetAdapter* adapter = adapter_.get();
  // Waits for the event loop, so the sheet turns visible after its window is shown. With the
  // adapter as context, the call is dropped if another `show` replaces it first.
  QTimer::singleShot(0, adapter, [adapter] { adapter->setVisible(true); });
}

void PersonPanel::choose() {
  // A missing link counts as not mounted.
  if (!links_.mounted || !links_.mounted()) return;
  const std::filesystem::path mount =
      links_.mountPoint ? links_.mountPoint() : std::filesystem::path();
  OpenPanelAsk ask;
  ask.message =
      "Choose a file or folder in " + mount.filename().string() + " to share with somebody.";
  ask.prompt = "Share\u2026";
  ask.start = mount;
  // Files and folders together make `runOpenPanel` use Qt's own dialog, where a folder can be
  // picked instead of entered.
  ask.files = true;
  ask.folders = true;
  ask.several = false;
  const std::vector<std::filesystem::path> chosen =
      links_.choose ? links_.choose(ask) : runOpenPanel(ask);
  // After a cancel, a sheet that is already open stays as it was.
  if (chosen.empty()) return;
  show(chosen.front());
}

void PersonPanel::close() {
  if (!window_ || !adapter_) return;
  adapter_->setVisible(false);
  QQuickView* window = window_.get();
  // The sheet gets 150 ms to react to `visible` before the window goes. The window is the timer's
  // context, so a `show` in that time destroys the pending hide with the old window, and the new
  // one stays up.
  QTimer::singleShot(150, window, [window] { window->hide(); });
}

}  // namespace brevanto
