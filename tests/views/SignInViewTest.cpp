// The sign-in window driven offscreen over a recording fake of its model: the texts of each
// page and state, what is shown and enabled, which operation each control starts, and the
// animated values under reduced motion.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <string>
#include <vector>

#include "Brevanto/look/LookItems.h"
#include "Brevanto/manager/AppHelpers.h"
#include "Brevanto/views/SignInAdapter.h"
#include "Brevanto/views/SignInPort.h"
#include "views/ViewHarness.h"

namespace brevanto {
namespace {

using Step = SignInModel::Step;
using testing_views::ViewHarness;

// Drives SignInView.qml through the real SignInAdapter over a port that decides nothing itself.
// State flows one way: a test writes port.f, and Window::redraw makes the adapter refresh and the
// view settle. Actions flow the other way: controls reach the port, which appends a line to
// `calls` and leaves `f` as it was. A test that types something must therefore also set the field
// in `f` and redraw before the window can react to it as it would with a working model.
class FakeSignInPort : public SignInPort {
 public:
  SignInFields fields() const override { return f; }
  void setEmail(const std::string& text) override { calls.push_back("setEmail " + text); }
  void setName(const std::string& text) override { calls.push_back("setName " + text); }
  void sendCode(bool resend) override { calls.push_back(resend ? "resend" : "send"); }
  void setCode(const std::string& typed) override { calls.push_back("setCode " + typed); }
  void saveName() override { calls.push_back("saveName"); }
  void backToEmail() override { calls.push_back("backToEmail"); }
  void signInWithGoogle() override { calls.push_back("google"); }
  void cancelGoogle() override { calls.push_back("cancelGoogle"); }

  SignInFields f;
  std::vector<std::string> calls;
};

// Joins one port to an adapter and a view. The port is held by the caller and has to outlive the
// window.
struct Window {
  explicit Window(FakeSignInPort& port, SignInAdapter::Options options = {},
                  ViewContext context = {})
      : adapter(port, withDone(std::move(options))),
        view("SignInView.qml", {{"model", QVariant::fromValue<QObject*>(&adapter)}}, context) {}
  // Runs while `adapter` is being constructed. The callback captures this, so a Window must stay
  // at the address where it was built.
  SignInAdapter::Options withDone(SignInAdapter::Options options) {
    options.done = [this] { ++done; };
    return options;
  }
  // The model changed on its own (a finished request): the window redraws.
  void redraw() {
    adapter.refresh();
    view.settle();
  }
  // Members are built in this order and destroyed in reverse: the counter exists before the
  // callback that raises it, and the adapter outlives the view that points to it.
  int done = 0;
  SignInAdapter adapter;
  ViewHarness view;
};

// The named item is a wrapper; its `input` property holds the item that takes text and emits
// accepted.
QQuickItem* inputOf(ViewHarness& view, const char* field) {
  return view.item(field)->property("input").value<QQuickItem*>();
}

TEST(SignInViewTest, SignInPageSendsTheCodeOnlyForSomethingBesidesBlanks) {
  FakeSignInPort port;
  // A space and a tab together still count as blank for the button.
  port.f.email = " \t ";
  Window w(port);
  ViewHarness& view = w.view;
  EXPECT_EQ(view.text("title"), "Sign in");
  EXPECT_FALSE(view.enabled("sendCodeButton"));
  view.click("sendCodeButton");
  EXPECT_TRUE(port.calls.empty());
  // Return in the field still asks the model, which ignores a blank address.
  view.signal(inputOf(view, "emailField"), "accepted");
  // One entry in all: the click on the disabled button added nothing, and Return added "send".
  EXPECT_EQ(port.calls, std::vector<std::string>{"send"});

  view.edit(inputOf(view, "emailField"), "ann@example.com");
  EXPECT_EQ(port.calls.back(), "setEmail ann@example.com");
  // The fake does not store what was typed, so the address is set by hand before the button can
  // become enabled.
  port.f.email = "ann@example.com";
  w.redraw();
  ASSERT_TRUE(view.enabled("sendCodeButton"));
  view.click("sendCodeButton");
  EXPECT_EQ(port.calls.back(), "send");
}

TEST(SignInViewTest, GoogleButtonAndItsOrLineOnlyWhenOffered) {
  for (const bool offered : {false, true}) {
    FakeSignInPort port;
    SignInAdapter::Options options;
    options.offersGoogle = offered;
    Window w(port, options);
    ViewHarness& view = w.view;
    EXPECT_EQ(view.shows("googleButton"), offered);
    EXPECT_EQ(view.shows("orLine"), offered);
    view.layOut();
    // The line starts at least 58 pixels below the top of the Google block, which leaves the
    // button its room.
    if (offered) EXPECT_GE(view.item("orLine")->y() - view.item("googleBlock")->y(), 36 + 22);
    // Without Google the e-mail field follows the heading closely, with no gap for a button.
    QQuickItem* title = view.item("title");
    // Both edges are taken in scene coordinates, as an item's own y counts from its parent. The
    // gap from the title's bottom to the e-mail row must stay under 60 without Google and under
    // 200 with it.
    const double below = title->mapToScene(QPointF(0, title->height())).y();
    const double gap = view.item("emailRow")->mapToScene(QPointF(0, 0)).y() - below;
    EXPECT_LT(gap, offered ? 200 : 60) << "offered: " << offered;
    // The click is made in both rounds; where the button is hidden, it must record nothing.
    view.click("googleButton");
    EXPECT_EQ(port.calls,
              offered ? std::vector<std::string>{"google"} : std::vector<std::string>{});
  }
}

TEST(SignInViewTest, WhileWorkingTheSignInPageIsInertAndProblemsDoNotMoveTheRows) {
  FakeSignInPort port;
  port.f.email = "ann@example.com";
  SignInAdapter::Options options;
  options.offersGoogle = true;
  Window w(port, options);
  ViewHarness& view = w.view;
  view.layOut();
  // Positions are taken in the idle state, and later states are measured against them, so a
  // message or a wait that pushes the rows down fails the test.
  const double rowY = view.item("emailRow")->y();
  const double termsY = view.item("terms")->y();
  EXPECT_FALSE(view.shows("problemLine"));

  port.f.working = true;
  w.redraw();
  EXPECT_FALSE(view.enabled("emailField"));
  EXPECT_FALSE(view.enabled("sendCodeButton"));
  EXPECT_FALSE(view.enabled("googleButton"));
  EXPECT_FALSE(view.shows("googleWait"));
  view.click("sendCodeButton");
  view.click("googleButton");
  view.signal(inputOf(view, "emailField"), "accepted");
  EXPECT_EQ(port.calls, std::vector<std::string>{"send"});  // Return reached the model only

  // A Google sign-in waits for the browser: only its Cancel works.
  port.calls.clear();
  // `working` is still true here: waiting for the browser is a working state in which the Cancel
  // button stays enabled.
  port.f.waitingForGoogle = true;
  w.redraw();
  ASSERT_TRUE(view.shows("googleWait"));
  EXPECT_EQ(view.text("googleWaitText"), "Finish signing in in your browser.");
  EXPECT_TRUE(view.enabled("googleCancel"));
  EXPECT_FALSE(view.shows("googleButton"));
  view.layOut();
  EXPECT_EQ(view.item("emailRow")->y(), rowY);  // the wait stands in the button's place
  view.click("googleCancel");
  EXPECT_EQ(port.calls, std::vector<std::string>{"cancelGoogle"});
  // Not redrawn yet; the next redraw brings the end of the wait, the end of the work and the
  // problem in one go.
  port.f.waitingForGoogle = false;

  port.f.working = false;
  port.f.problem = "No connection. Check the internet and try again.";
  w.redraw();
  EXPECT_TRUE(view.shows("problemLine"));
  EXPECT_EQ(view.text("problemLine"), "No connection. Check the internet and try again.");
  view.layOut();
  EXPECT_EQ(view.item("emailRow")->y(), rowY);
  EXPECT_EQ(view.item("terms")->y(), termsY);
}

TEST(SignInViewTest, CodePageBoxesStatusAndLinksFollowTheModel) {
  FakeSignInPort port;
  port.f.step = Step::code;
  // The address has blanks around it and a "<" inside. The subtitle is marked-up text, so the "<"
  // must arrive as &lt; or it would be read as the start of a tag.
  port.f.email = "  a<b@example.com\t";
  port.f.code = "12";
  Window w(port);
  ViewHarness& view = w.view;
  EXPECT_EQ(view.text("title"), "Enter the code");
  const std::string subtitle = view.text("subtitle");
  EXPECT_EQ(subtitle.find("We sent 6 digits to <b>"), 0u);
  EXPECT_NE(subtitle.find(">a&lt;b@example.com</font></b>"), std::string::npos);  // trimmed

  EXPECT_EQ(view.text("statusText"), "");
  // With "12" in the model, boxes 0 and 1 show their digits, box 2 is current with the caret, and
  // boxes 3 to 5 are empty. The current box is thus the one at the index equal to the code's
  // length.
  for (int i = 0; i < 6; ++i) {
    const std::string box = "codeBox" + std::to_string(i);
    EXPECT_EQ(view.property(box.c_str(), "digit").toString().toStdString(), i == 0   ? "1"
                                                                            : i == 1 ? "2"
                                                                                     : "")
        << i;
    // Only the next box to fill is current, and it alone shows the caret.
    EXPECT_EQ(view.property(box.c_str(), "current").toBool(), i == 2) << i;
    EXPECT_EQ(view.property(box.c_str(), "caretShown").toBool(), i == 2) << i;
    EXPECT_FALSE(view.property(box.c_str(), "good").toBool());
  }

  // Whatever is typed goes to the model as typed; it keeps the digits.
  view.edit(view.item("codeField"), "12a");
  EXPECT_EQ(port.calls.back(), "setCode 12a");
  // The model's code is still "12", so the field returns to that value instead of keeping the
  // typed "12a".
  EXPECT_EQ(view.text("codeField"), "12");

  view.click("newCodeLink");
  EXPECT_EQ(port.calls.back(), "resend");
  view.click("otherEmailLink");
  EXPECT_EQ(port.calls.back(), "backToEmail");

  struct Case {
    bool accepted;
    std::optional<std::string> problem, notice;
    std::string status;
    // Whether the code field and the link for a new code are enabled.
    bool inputs;
  };
  // The rows fix which message wins: a problem hides a notice, and an accepted code hides a
  // problem. In the last row the text "ignored" is set and must not show.
  for (const Case& c : std::vector<Case>{
           {false, std::nullopt, "A new code is on its way.", "A new code is on its way.", true},
           {false, "That code is not right.", "A new code is on its way.",
            "That code is not right.", true},
           {true, "ignored", std::nullopt, "That is the code", false},
       }) {
    port.f.accepted = c.accepted;
    port.f.problem = c.problem;
    port.f.notice = c.notice;
    port.f.code = c.accepted ? "123456" : "";
    w.redraw();
    EXPECT_EQ(view.text("statusText"), c.status);
    EXPECT_EQ(view.shows("checkmark"), c.accepted);
    EXPECT_EQ(view.enabled("codeField"), c.inputs);
    EXPECT_EQ(view.enabled("newCodeLink"), c.inputs);
    EXPECT_EQ(view.property("codeBox5", "good").toBool(), c.accepted);
    // Says something for the accepted row alone: with the code taken, the first box must not be
    // current.
    EXPECT_FALSE(view.property("codeBox0", "current").toBool() && c.accepted);
  }
  // The count is compared because `calls` already holds entries from the steps above.
  const auto before = port.calls.size();
  view.click("newCodeLink");
  view.click("otherEmailLink");
  EXPECT_EQ(port.calls.size(), before);  // the links stop once the code was taken

  port.f.accepted = false;
  port.f.working = true;
  w.redraw();
  EXPECT_FALSE(view.enabled("codeField"));
  // The links are disabled through the item that holds them both.
  EXPECT_FALSE(view.enabled("codeLinks"));
}

TEST(SignInViewTest, CodeFieldTakesTheFocusBackOnAMissAndOnAClickBetweenTheGroups) {
  FakeSignInPort port;
  port.f.step = Step::code;
  Window w(port);
  ViewHarness& view = w.view;
  view.layOut();
  QQuickItem* field = view.item("codeField");
  ASSERT_TRUE(field->hasActiveFocus());
  EXPECT_TRUE(view.property("codeBox0", "current").toBool());

  // Focus is moved to the page first, so that its return can only come from the change under test.
  view.item("codePage")->forceActiveFocus();
  ASSERT_FALSE(field->hasActiveFocus());
  EXPECT_FALSE(view.property("codeBox0", "current").toBool());
  // The count going from 0 to 1 tells the page about a wrong code; no problem text is needed for
  // the focus to return.
  port.f.misses = 1;
  w.redraw();
  EXPECT_TRUE(field->hasActiveFocus());

  // A click in the gap between the two groups of three.
  view.item("codePage")->forceActiveFocus();
  QQuickItem* left = view.item("codeBox2");
  QQuickItem* right = view.item("codeBox3");
  // The points are the middle of the right edge of box 2 and of the left edge of box 3; halfway
  // between them lies the gap, outside both boxes.
  const QPointF a = left->mapToScene(QPointF(left->width(), left->height() / 2));
  const QPointF b = right->mapToScene(QPointF(0, right->height() / 2));
  view.clickAt((a + b) / 2);
  EXPECT_TRUE(field->hasActiveFocus());
}

TEST(SignInViewTest, NamePageContinuesOnlyWithANameAndReturnAsksTheModel) {
  FakeSignInPort port;
  port.f.step = Step::name;
  port.f.name = "   ";
  Window w(port);
  ViewHarness& view = w.view;
  EXPECT_EQ(view.text("title"), "What should people call you?");
  EXPECT_EQ(view.text("subtitle"),
            "People see this name when you share files with them or ask them for files.");
  EXPECT_FALSE(view.enabled("continueButton"));
  view.click("continueButton");
  EXPECT_TRUE(port.calls.empty());

  view.edit(inputOf(view, "nameField"), " Ann ");
  // Two spaces before Ann: one separates the recorded words, the other was typed. The name reaches
  // the model untrimmed.
  EXPECT_EQ(port.calls.back(), "setName  Ann ");
  port.f.name = " Ann ";
  w.redraw();
  EXPECT_EQ(view.text("nameField"), " Ann ");  // the field keeps the spaces
  view.click("continueButton");
  EXPECT_EQ(port.calls.back(), "saveName");
  view.signal(inputOf(view, "nameField"), "accepted");
  EXPECT_EQ(port.calls.back(), "saveName");

  // While saving, only "Continue" stops: the field stays editable.
  port.f.working = true;
  // Set together with `working`, so the problem must show even while a save is under way.
  port.f.problem = "Sign in again.";
  w.redraw();
  EXPECT_FALSE(view.enabled("continueButton"));
  EXPECT_TRUE(view.enabled("nameField"));
  EXPECT_EQ(view.text("problemLine"), "Sign in again.");
}

TEST(SignInViewTest, SignedInPageFinishesByDriveAndReturnRunsDone) {
  for (const bool driveExists : {false, true}) {
    FakeSignInPort port;
    port.f.step = Step::ready;
    port.f.signedInLine = "Signed in as Ann";
    SignInAdapter::Options options;
    options.driveExists = driveExists;
    Window w(port, options);
    ViewHarness& view = w.view;
    EXPECT_EQ(view.text("title"), "You\u2019re signed in");
    EXPECT_EQ(view.text("subtitle"), "Signed in as Ann");
    EXPECT_EQ(view.text("finishButton"), driveExists ? "Done" : "Continue");
    // Without a drive the set-up still follows, so the button says "Continue" and the note
    // appears; with one there is nothing left but "Done".
    EXPECT_EQ(view.shows("recoveryNote"), !driveExists);
    // The set-up names the drive before it shows the code: the note says the step that comes.
    EXPECT_EQ(view.text("recoveryNoteText").rfind("<b>Next: name your drive. </b>", 0), 0u);
    view.click("finishButton");
    EXPECT_EQ(w.done, 1);
    // The key goes to the window itself and not to a chosen item, so Return has to work without
    // the test focusing anything. It raises the count from 1 to 2.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(&view.window(), &press);
    EXPECT_EQ(w.done, 2);
    // Finishing runs the adapter's done callback and asks nothing of the port.
    EXPECT_TRUE(port.calls.empty());
  }
}

TEST(SignInViewTest, WelcomePaneNamesTheApp) {
  FakeSignInPort port;
  Window w(port);
  EXPECT_EQ(w.view.text("welcomeHeadline"), "Welcome to " + appDisplayName());
  EXPECT_EQ(w.view.text("welcomeFootnote"), appDisplayName() + " cannot read your files.");
  // The order matters: the position in this array is the number at the end of the object names, so
  // entry 0 is checked against welcomeTitle0 and welcomeText0.
  const std::pair<const char*, const char*> features[] = {
      {"More Room, Same Computer",
       "Files live in a drive in your file manager that takes no space here."},
      {"Private by Design", "Encrypted on this computer first. Only you hold the key."},
      {"Never Locked In", "Your recovery code opens your drive on any computer you own."},
  };
  for (int i = 0; i < 3; ++i) {
    const std::string index = std::to_string(i);
    EXPECT_EQ(w.view.text(("welcomeTitle" + index).c_str()), features[i].first);
    EXPECT_EQ(w.view.text(("welcomeText" + index).c_str()), features[i].second);
    // Each promise has an icon of the desktop's theme, not a text glyph.
    auto* icon = qobject_cast<look::SymbolIconItem*>(w.view.item(("welcomeIcon" + index).c_str()));
    // Null here means either no such item or an item of another type, such as a plain text.
    ASSERT_NE(icon, nullptr) << i;
    EXPECT_FALSE(look::SymbolIconItem::icon(icon->property("symbol").toString()).isNull()) << i;
  }
}

TEST(SignInViewTest, ReducedMotionPutsEveryMovementAtItsEndAtOnce) {
  FakeSignInPort port;
  port.f.email = "ann@example.com";
  // Handed over when the window is built, so even the opening movements must already be at their
  // end when first read.
  ViewContext calm;
  calm.reduceMotion = true;
  Window w(port, {}, calm);
  ViewHarness& view = w.view;
  EXPECT_EQ(view.property("cardRise", "rise").toDouble(), 0);
  EXPECT_EQ(view.property("cardRise", "opacity").toDouble(), 1);
  EXPECT_EQ(view.property("paneRise", "rise").toDouble(), 0);

  port.f.step = Step::code;
  w.redraw();
  // The new page does not rise (it only cross-fades).
  EXPECT_EQ(view.property("codePage", "rise").toDouble(), 0);
  EXPECT_EQ(view.property("codeBox0", "caretOpacity").toDouble(), 1);

  port.f.misses = 1;
  port.f.problem = "That code is not right.";
  port.f.code = "1";
  w.redraw();
  // shakeTimes has already reached the number of misses, 1, and the offset is back at zero within
  // a tiny tolerance: the shake is over without having been seen.
  EXPECT_EQ(view.property("codePage", "shakeTimes").toDouble(), 1);
  EXPECT_NEAR(view.property("codePage", "shakeOffset").toDouble(), 0, 1e-9);
  // The status line's parent carries the scale, so that item is read and not the text.
  EXPECT_EQ(view.item("statusText")->parentItem()->scale(), 1);
  EXPECT_EQ(view.property("codeBox0", "digitScale").toDouble(), 1);

  // With motion, the same change starts the shake from where it stood.
  FakeSignInPort moving;
  moving.f.step = Step::code;
  Window m(moving);
  moving.f.misses = 1;
  m.redraw();
  // Read right after the redraw, the value is still on its way from 0 to 1; waiting longer before
  // this line could let it arrive.
  EXPECT_LT(m.view.property("codePage", "shakeTimes").toDouble(), 1);
}

// The window draws its own title bar over the page, so no room is left for another one.
TEST(SignInViewTest, TheContentRunsToTheTopEdgeLiveAndInStills) {
  FakeSignInPort port;
  ViewContext render;
  // Marks the first window as one drawn for a still picture; the second keeps the defaults of a
  // live one. They can share a port, since nothing in it changes.
  render.commandRun = true;
  Window still(port, {}, render);
  Window live(port);
  for (Window* window : {&still, &live}) {
    // Starting at 0 with a height of 520 leaves no strip above the content in either kind of
    // window.
    EXPECT_EQ(window->view.item("content")->y(), 0);
    EXPECT_EQ(window->view.item("content")->height(), 520);
  }
}

}  // namespace
}  // namespace brevanto
