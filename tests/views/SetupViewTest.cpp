// The set-up window's QML over its adapter and a real model (drive manager with a fake mount
// program, account centre over the fake account server): the pages a person clicks through,
// the recovery code's Copy and its printable page.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QClipboard>
#include <QDate>
#include <QFont>
#include <QGuiApplication>
#include <QMimeData>
#include <QQuickItem>
#include <cstdio>
#include <fstream>

#include "Brevanto/setup/RecoveryCodePdf.h"
#include "Brevanto/setup/RecoveryCodeText.h"
#include "Brevanto/setup/SetupAdapter.h"
#include "setup/SetupFixture.h"
#include "support/TempDir.h"
#include "views/ViewHarness.h"

namespace brevanto {
namespace {

using testing_views::ViewHarness;

// Checks the printable recovery page with outside tools, then drives SetupView.qml through a real
// SetupAdapter and SetupModel. The page test runs pdfinfo and pdftotext through a shell and
// searches their squeezed output; a command that cannot start yields an empty string, so the
// searches fail. The view tests build a model, wrap it in an adapter and hand that to the view, in
// this order because the view holds a plain pointer. They then press controls and read both the
// page shown and the model or manager behind it.
std::string run(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
  ::pclose(pipe);
  return output;
}

// Runs of spaces, newlines and form feeds become one space, and leading ones are dropped, so
// wrapped text can be searched as one line. A trailing run still leaves one space: "\n a  b\n"
// becomes "a b ". The searches for " Pages: 1 " below count on that space after the value.
std::string squeezed(std::string text) {
  std::string out;
  for (char c : text) {
    const bool blank = c == ' ' || c == '\n' || c == '\f';
    if (blank && (out.empty() || out.back() == ' ')) continue;
    out += blank ? ' ' : c;
  }
  return out;
}

TEST(RecoveryCodePage, OneA4PageWithTheFourTextsWrittenForTheOwnerOnly) {
  testing_support::TempDir dir;
  const QString code = "K7QF-2MXA-9TRD-H4WN-P3ZE-6BJC-8LUV-Q5YS-T2GK-M9XR-A4DF-W7NH-C3PE-R6JB";
  const auto page = RecoveryCodePdf::make(code, "Work", "Brevanto", QDate(2027, 3, 14));
  ASSERT_TRUE(page);
  const std::string path = dir.file("Brevanto recovery code.pdf");
  {
    // The inner scope closes the stream, so all 100000 bytes are in the file before it is
    // replaced. A leftover tail would then show as a size other than page->size().
    std::ofstream earlier(path);
    earlier << std::string(100000, 'x');  // an earlier, longer file is replaced whole
  }
  ::chmod(path.c_str(), 0644);
  // write returns a reason on failure and nothing on success, so false is the good result here.
  ASSERT_FALSE(RecoveryCodePdf::write(QString::fromStdString(path), *page));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The file stood at 0644 before the write, so 0600 shows that replacing an existing file narrows
  // its rights too. The mask drops the file type bits from st_mode.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_size, page->size());

  // The file name contains spaces, so the path is quoted for the shell.
  const std::string pdfInfo = squeezed(run("pdfinfo '" + path + "'"));
  EXPECT_NE(pdfInfo.find(" Pages: 1 "), std::string::npos) << pdfInfo;
  EXPECT_NE(pdfInfo.find(" Page size: 595 x 842 pts (A4) "), std::string::npos) << pdfInfo;
  // The joined glyph replaced below takes three bytes in UTF-8, which is why three are replaced by
  // two letters.
  std::string text = squeezed(run("pdftotext -layout '" + path + "' -"));
  // The page's font joins "fi" into one glyph; read it back as the two letters.
  for (std::size_t at; (at = text.find("\uFB01")) != std::string::npos;) text.replace(at, 3, "fi");
  // The expected date is formatted with the system locale, so the check follows the machine's
  // language.
  const std::string date =
      QLocale::system().toString(QDate(2027, 3, 14), QLocale::LongFormat).toStdString();
  // The code's 14 groups are looked for as lines of 5, 5 and 4, because a line break in the page
  // reads back as a space and not as a dash. The long sentence can be searched whole, since
  // squeezing undoes its wrapping.
  for (const std::string& expected :
       {std::string("Brevanto recovery code"),
        "For the drive \u201cWork\u201d. Saved on " + date + ".",
        std::string("K7QF-2MXA-9TRD-H4WN-P3ZE"), std::string("6BJC-8LUV-Q5YS-T2GK-M9XR"),
        std::string("A4DF-W7NH-C3PE-R6JB"),
        std::string("This code is the only way to open your files on another computer, or on "
                    "this one after a reset. Brevanto cannot see it or reset it.")})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n in: " << text;
  EXPECT_EQ(RecoveryCodePdf::proposedName("Brevanto"), "Brevanto recovery code.pdf");

  // Nowhere to write: the reason, and nothing changed.
  EXPECT_TRUE(RecoveryCodePdf::write(QString::fromStdString(dir.file("none/x.pdf")), *page));
}

// Adds to SetupWorld an adapter whose question for a save path is answered by the test. The
// proposed name is kept in proposedName, and the page goes to a temporary folder that lasts as
// long as the fixture.
class SetupView : public testing::Test, public testing_setup::SetupWorld {
 protected:
  // The model is shared, so a test can go on reading and changing it through its own pointer. The
  // lambda captures the fixture, so the adapter must not outlive it.
  std::unique_ptr<SetupAdapter> adapter(std::shared_ptr<SetupModel> model) {
    SetupAdapter::Options options;
    options.appName = "Brevanto";
    options.chooseSavePath = [this](const QString& proposed, const QString&) {
      proposedName = proposed;
      return std::optional<QString>(QString::fromStdString(pdfDir.file("page.pdf")));
    };
    return std::make_unique<SetupAdapter>(std::move(model), options);
  }
  testing_support::TempDir pdfDir;
  QString proposedName;
};

TEST_F(SetupView, FromWelcomeToTheLastStep) {
  signIn();
  auto l = links();
  // The link has to be changed before makeModel receives the set; the notificationsOnTag check at
  // the choices step runs with this answer.
  l.notificationsAvailable = [] { return true; };
  auto model = makeModel(l);
  auto shown = adapter(model);
  // The view gets a bare QObject pointer. `shown` is declared first and so destroyed last, which
  // keeps the adapter alive for as long as the view.
  ViewHarness view("setup/SetupView.qml", {{"model", QVariant::fromValue<QObject*>(shown.get())}});
  ASSERT_TRUE(view.has("welcomePage"));
  EXPECT_EQ(view.text("welcomeTitle"), "Welcome to Brevanto");
  view.click("continueButton");

  ASSERT_TRUE(view.has("nameStep"));
  EXPECT_EQ(view.text("cardTitle"), "Name your drive");
  auto* name = view.item("nameField");
  // Blanks alone do not count as a name, so the button stays disabled until "Work" is typed.
  view.edit(name, "  ");
  EXPECT_FALSE(view.enabled("goButton"));
  view.edit(name, "Work");
  EXPECT_TRUE(view.enabled("goButton"));
  view.click("goButton");

  ASSERT_TRUE(view.has("codeStep"));
  EXPECT_EQ(view.text("goText"), "I Saved It");
  // The code exists once the code step is reached; the assertion above guards this dereference.
  const std::string code = *model->newCode;
  view.click("copyButton");
  const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(copied->text().toStdString(), code);  // one line, dashes and all
  EXPECT_EQ(copied->data("x-kde-passwordManagerHint"), QByteArray("secret"));
  EXPECT_EQ(view.text("copyButton"), "Copied");
  view.click("pdfButton");
  EXPECT_EQ(proposedName, "Brevanto recovery code.pdf");
  EXPECT_TRUE(std::filesystem::exists(pdfDir.file("page.pdf")));

  view.click("goButton");
  ASSERT_TRUE(view.has("aiStep"));
  EXPECT_TRUE(manager->mounted());
  view.click("goButton");
  ASSERT_TRUE(view.has("choicesStep"));
  EXPECT_TRUE(view.shows("notificationsOnTag"));
  // The second segment stands for the gentle speed, which is read from the manager after the
  // step's button was pressed.
  view.click("segment1");
  view.click("goButton");
  EXPECT_EQ(manager->uploadSpeed().kind, DriveManager::SpeedKind::gentle);
  ASSERT_TRUE(view.has("spaceStep"));
  view.click("otherButton");
  // The other button on the last step closes the window, seen here as the one entry "setup".
  EXPECT_EQ(closed, std::vector<std::string>{"setup"});
}

TEST_F(SetupView, ASlowStoreKeepsConnectingPaintedAndIgnoresASecondPress) {
  signIn();
  // Work now waits in `queued` until runQueued, which holds the window in its busy state long
  // enough to look at it.
  queueWork = true;
  auto model = makeModel();
  // A started model opens past the welcome page.
  model->started = true;
  auto shown = adapter(model);
  ViewHarness view("setup/SetupView.qml", {{"model", QVariant::fromValue<QObject*>(shown.get())}});
  view.click("ownStorageLink");
  ASSERT_TRUE(view.has("bucketStep"));
  view.edit(view.item("endpointField"), "https://s3.example.com");
  view.edit(view.item("bucketField"), "drive");
  view.edit(view.item("accessKeyField"), "key");
  view.edit(view.item("secretKeyField"), "secret");
  ASSERT_TRUE(view.enabled("goButton"));
  view.click("goButton");
  EXPECT_EQ(view.text("goText"), "Connecting\u2026");
  EXPECT_FALSE(view.enabled("goButton"));
  view.click("goButton");
  // The press on the disabled button queued nothing more; bucketTests below confirms that the
  // store was tried once.
  EXPECT_EQ(queued.size(), 1u);
  runQueued();
  view.settle();
  ASSERT_TRUE(view.has("codeStep"));
  EXPECT_EQ(bucketTests, 1);
}

// The endpoint's example address shows whole at the field's own type size, inside its field:
// neither shrunk to fit (it was drawn at 7 pixels) nor cut at the field's edge.
TEST_F(SetupView, TheEndpointsExampleShowsWholeAtTheFieldsSize) {
  signIn();
  auto model = makeModel();
  model->started = true;
  auto shown = adapter(model);
  ViewHarness view("setup/SetupView.qml", {{"model", QVariant::fromValue<QObject*>(shown.get())}});
  view.click("ownStorageLink");
  ASSERT_TRUE(view.has("bucketStep"));
  QQuickItem* field = view.item("endpointField");
  ASSERT_NE(field, nullptr);
  view.layOut();
  QQuickItem* example = nullptr;
  // The example is found by its type among the field's direct children, as a visible text item;
  // the item is kept to check later that it hides.
  for (QQuickItem* child : field->childItems())
    if (child->inherits("QQuickText") && child->isVisible()) example = child;
  ASSERT_NE(example, nullptr) << "the empty field shows its example";
  EXPECT_TRUE(example->property("text").toString().contains("r2.cloudflarestorage.com"));
  const int wanted = field->property("font").value<QFont>().pixelSize();
  // `font` holds the size asked for, while fontInfo tells the size really used, so text shrunk to
  // fit would differ here.
  EXPECT_EQ(example->property("fontInfo").toMap().value("pixelSize").toInt(), wanted);
  EXPECT_FALSE(example->property("truncated").toBool());
  // The text's rectangle is moved into the field's coordinates and must lie inside the field, with
  // one pixel of slack on each side.
  const QRectF painted = example->mapRectToItem(field, example->boundingRect());
  EXPECT_TRUE(
      QRectF(0, 0, field->width(), field->height()).adjusted(-1, -1, 1, 1).contains(painted))
      << "the example paints " << painted.width() << "x" << painted.height() << " in a field of "
      << field->width() << "x" << field->height();

  // Typed text takes its place.
  view.edit(field, "https://s3.example.com");
  view.layOut();
  EXPECT_FALSE(example->isVisible());
}

TEST_F(SetupView, ReturnPressesTheMainButtonWhereverTheFocusIs) {
  signIn();
  auto model = makeModel();
  model->started = true;
  auto shown = adapter(model);
  ViewHarness view("setup/SetupView.qml", {{"model", QVariant::fromValue<QObject*>(shown.get())}});
  ASSERT_TRUE(view.has("nameStep"));
  auto* name = view.item("nameField");
  name->forceActiveFocus();
  view.edit(name, "  ");
  view.key(Qt::Key_Return);  // the button is disabled: nothing
  EXPECT_TRUE(view.has("nameStep"));
  view.edit(name, "Work");
  view.key(Qt::Key_Return);
  ASSERT_TRUE(view.has("codeStep"));
  // Qt reports the keypad's Enter apart from Return, so this step covers the second key as well.
  view.key(Qt::Key_Enter);  // no field has the focus: the page's button still takes it
  ASSERT_TRUE(view.has("aiStep"));
  EXPECT_TRUE(manager->mounted());
}

TEST_F(SetupView, ReturnInTheRecoveryCodeFieldOpensTheDriveWithoutABreak) {
  signIn();
  queueWork = true;
  auto model = makeModel();
  model->started = true;
  // With these two set, the model opens at the step that asks for an existing drive's recovery
  // code instead of naming a new one.
  model->accountHasDrive = true;
  model->byCode = true;
  auto shown = adapter(model);
  ViewHarness view("setup/SetupView.qml", {{"model", QVariant::fromValue<QObject*>(shown.get())}});
  ASSERT_TRUE(view.has("openStep"));
  auto* field = view.item("recoveryField");
  field->forceActiveFocus();
  field->setProperty("text", "abcd-efgh");
  view.settle();
  view.key(Qt::Key_Return);
  // The exact match also shows that Return put no line break into the text.
  EXPECT_EQ(model->recoveryInput, "abcd-efgh");
  EXPECT_EQ(queued.size(), 1u);  // the drive is being opened
  view.key(Qt::Key_Return);      // busy now: a second Return starts nothing
  EXPECT_EQ(queued.size(), 1u);
}

TEST_F(SetupView, TheNewCodeCanBeSelectedByHand) {
  signIn();
  auto model = makeModel();
  model->started = true;
  // With the name already set, the first press goes straight on to the code.
  model->volumeName = "Work";
  auto shown = adapter(model);
  ViewHarness view("setup/SetupView.qml", {{"model", QVariant::fromValue<QObject*>(shown.get())}});
  view.click("goButton");
  ASSERT_TRUE(view.has("codeStep"));
  view.dragAcross(view.item("codeText"));
  QString picked = view.property("codeText", "selectedText").toString();
  picked.replace(QChar::ParagraphSeparator, '\n').replace(QChar::LineSeparator, '\n');
  EXPECT_EQ(picked.toStdString(), std::string(RecoveryCodeText::lines(*model->newCode).view()));
}

}  // namespace
}  // namespace brevanto
