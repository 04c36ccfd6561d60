// The recovery-code window's QML as the panel and the settings open it: the set-up's code box
// with a code (copied marked secret, saved as its page, selectable by hand) and without one,
// and Done by Return.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QSignalSpy>
#include <filesystem>

#include "Brevanto/setup/RecoveryCodeActions.h"
#include "Brevanto/setup/RecoveryCodeText.h"
#include "support/TempDir.h"
#include "views/ViewHarness.h"

namespace brevanto {
namespace {

using testing_views::ViewHarness;

// Loads RecoveryCodeView.qml with the properties windowOf builds, then drives it by object name
// with clicks, a drag and a key. Copying and saving run in the RecoveryCodeActions object inside
// the view; the first two tests find it with actionsOf and set its hooks before clicking, so the
// test answers where to save. Results are read back from the clipboard, a temporary folder and the
// view's own properties.
const std::string kCode = "ABCD-EFGH-JKLM-NPQR-STUV-WXYZ-2345-6789-ABCD-EFGH-JKLM-NPQR-STUV-WXYZ";

// The view gets the code twice: raw as `code`, and in the form RecoveryCodeText::shown gives it as
// `shownCode`. An empty string stands for having no code.
QVariantMap windowOf(const std::string& code) {
  return {{"code", QString::fromStdString(code)},
          {"drive", QStringLiteral("Work")},
          {"shownCode", QString::fromStdString(std::string(RecoveryCodeText::shown(code).view()))}};
}

// findChild matches both type and object name and gives null when nothing fits, so callers assert
// before using the result.
RecoveryCodeActions* actionsOf(ViewHarness& view) {
  return view.root()->findChild<RecoveryCodeActions*>(QStringLiteral("codeActions"));
}

TEST(RecoveryCodeWindow, CopiesMarkedSecretSavesThePageAndLetsTheCodeBeSelected) {
  ViewHarness view("RecoveryCodeView.qml", windowOf(kCode));
  RecoveryCodeActions* actions = actionsOf(view);
  ASSERT_NE(actions, nullptr);
  testing_support::TempDir dir;
  QString proposed;
  std::vector<QString> errors;
  std::string target = dir.file("page.pdf");
  // `target` is captured by reference, so assigning it later sends the next save elsewhere without
  // setting the hooks again.
  actions->setHooks({[&](const QString& name, const QString&) {
                       proposed = name;
                       return std::optional<QString>(QString::fromStdString(target));
                     },
                     [&](const QString& reason) { errors.push_back(reason); }});

  EXPECT_EQ(view.text("copyButton"), "Copy");
  view.click("copyButton");
  const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(copied->text().toStdString(), kCode);  // one line, dashes and all
  EXPECT_EQ(copied->data("x-kde-passwordManagerHint"), QByteArray("secret"));
  EXPECT_EQ(view.text("copyButton"), "Copied");

  view.click("pdfButton");
  EXPECT_EQ(proposed.toStdString(), "Brevanto recovery code.pdf");
  EXPECT_TRUE(std::filesystem::exists(target));
  EXPECT_TRUE(errors.empty());
  // The folder is never created, so this write must fail and errors goes from 0 to 1.
  target = dir.file("no such folder/page.pdf");
  view.click("pdfButton");
  EXPECT_EQ(errors.size(), 1u);  // a failed write is shown

  view.dragAcross(view.item("codeText"));
  QString picked = view.property("codeText", "selectedText").toString();
  // Qt marks line breaks in selected text with Unicode separators; they become '\n' to compare
  // with lines().
  picked.replace(QChar::ParagraphSeparator, '\n').replace(QChar::LineSeparator, '\n');
  EXPECT_EQ(picked.toStdString(), std::string(RecoveryCodeText::lines(kCode).view()));
}

TEST(RecoveryCodeWindow, WithoutACodeSaysNotAvailableAndOffersNothing) {
  // A known text put there first makes an untouched clipboard provable.
  QGuiApplication::clipboard()->setText(QStringLiteral("before"));
  ViewHarness view("RecoveryCodeView.qml", windowOf(""));
  RecoveryCodeActions* actions = actionsOf(view);
  ASSERT_NE(actions, nullptr);
  int asked = 0;
  actions->setHooks({[&](const QString&, const QString&) {
                       ++asked;
                       return std::optional<QString>();
                     },
                     {}});
  EXPECT_FALSE(view.enabled("copyButton"));
  EXPECT_FALSE(view.enabled("pdfButton"));
  view.click("copyButton");
  view.click("pdfButton");
  // Direct calls bypass the disabled buttons, so the actions themselves must refuse an empty code.
  actions->copyCode();  // nor when reached some other way
  actions->saveAsPdf();
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "before");
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(view.text("copyButton"), "Copy");
}

TEST(RecoveryCodeWindow, ReturnIsDone) {
  ViewHarness view("RecoveryCodeView.qml", windowOf(kCode));
  // The signal is looked up by name at run time, and the spy must listen before the key is sent.
  QSignalSpy done(view.root(), SIGNAL(done()));
  view.key(Qt::Key_Return);
  EXPECT_EQ(done.count(), 1);
}

}  // namespace
}  // namespace brevanto
