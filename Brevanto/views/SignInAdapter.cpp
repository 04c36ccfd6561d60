/*
 * Builds the map for the sign-in pages from the port's fields and the fixed options, and decides
 * here which buttons are enabled and which status line is shown. Operations go to the port and
 * then emit changed, so QML reads the result from a new snapshot. finish() stands apart: it only
 * runs the owner's hook.
 */
#include "Brevanto/views/SignInAdapter.h"

#include <QStringList>
#include <utility>

#include "Brevanto/account/CodeText.h"
#include "Brevanto/manager/AppHelpers.h"
#include "Brevanto/views/SignInPort.h"
#include "Brevanto/views/ViewText.h"

namespace brevanto {

namespace {

QString stepName(SignInModel::Step step) {
  switch (step) {
    case SignInModel::Step::signIn:
      return QStringLiteral("signIn");
    case SignInModel::Step::code:
      return QStringLiteral("code");
    case SignInModel::Step::name:
      return QStringLiteral("name");
    case SignInModel::Step::ready:
      return QStringLiteral("ready");
  }
  // Reached only by a value outside the enum; it shows the first page.
  return QStringLiteral("signIn");
}

}  // namespace

SignInAdapter::SignInAdapter(SignInPort& port, Options options, QObject* parent)
    : QObject(parent), port_(port), options_(std::move(options)) {}

QVariantMap SignInAdapter::view() const {
  const SignInFields f = port_.fields();
  QVariantMap v;
  v["step"] = stepName(f.step);
  v["appName"] = qText(appDisplayName());
  // The field gets the text as typed, spaces included, so a redraw does not alter it during
  // typing. Only codeAddress below is trimmed.
  v["email"] = qText(f.email);
  v["code"] = qText(f.code);
  v["name"] = qText(f.name);
  v["working"] = f.working;
  v["accepted"] = f.accepted;
  v["misses"] = f.misses;
  v["problem"] = qText(f.problem);
  v["hasProblem"] = f.problem.has_value();
  v["googleOffered"] = options_.offersGoogle;
  v["waitingForGoogle"] = f.waitingForGoogle;
  v["site"] = qText(options_.site);
  // "Send Code" and the name page's "Continue" need something besides spaces and tabs.
  v["sendEnabled"] = !f.working && !trimSpacesAndTabs(f.email).empty();
  // A name of two spaces trims to nothing and leaves the button disabled; "Al " enables it unless
  // work is under way.
  v["continueEnabled"] = !f.working && !trimSpacesAndTabs(f.name).empty();
  v["codeAddress"] = qText(trimSpacesAndTabs(f.email));
  v["digits"] = codeBoxDigits(f.code);
  v["codeLength"] = codeLength(f.code);
  // Closed during the check and after acceptance, so the code cannot change under either.
  v["codeInputEnabled"] = !f.accepted && !f.working;
  // The status line under the boxes shows the first of: taken, problem, notice.
  QString status, statusText;
  // Acceptance wins even if a problem is still set. With none of the three, both strings stay
  // empty.
  if (f.accepted) {
    status = QStringLiteral("accepted");
    statusText = QStringLiteral("That is the code");
  } else if (f.problem) {
    status = QStringLiteral("problem");
    statusText = qText(f.problem);
  } else if (f.notice) {
    status = QStringLiteral("notice");
    statusText = qText(f.notice);
  }
  v["status"] = status;
  v["statusText"] = statusText;
  v["signedInLine"] = qText(f.signedInLine);
  // Both entries follow driveExists: a first setup shows "Continue" with the recovery note, an
  // existing drive "Done" without it.
  v["finishTitle"] = options_.driveExists ? QStringLiteral("Done") : QStringLiteral("Continue");
  v["showsRecoveryNote"] = !options_.driveExists;
  return v;
}

void SignInAdapter::setEmail(const QString& text) {
  port_.setEmail(text.toStdString());
  emit changed();
}

void SignInAdapter::setName(const QString& text) {
  port_.setName(text.toStdString());
  emit changed();
}

void SignInAdapter::sendCode(bool resend) {
  port_.sendCode(resend);
  emit changed();
}

// QML should show the code from the next view, since the port receives the raw text and decides
// what to keep.
void SignInAdapter::typeCode(const QString& text) {
  port_.setCode(text.toStdString());
  emit changed();
}

void SignInAdapter::saveName() {
  port_.saveName();
  emit changed();
}

void SignInAdapter::backToEmail() {
  port_.backToEmail();
  emit changed();
}

// The option is checked here as well, so a call from QML does nothing when Google is not offered.
void SignInAdapter::signInWithGoogle() {
  if (!options_.offersGoogle) return;
  port_.signInWithGoogle();
  emit changed();
}

void SignInAdapter::cancelGoogle() {
  port_.cancelGoogle();
  emit changed();
}

// `done` may be empty, and then the button has no effect.
void SignInAdapter::finish() {
  if (options_.done) options_.done();
}

}  // namespace brevanto
