// The panel's feedback pane over the app's one draft: the footer's "Send Feedback" swaps the
// sections for it, what is written there shows in the settings window's tab and the reverse,
// and words typed while a send is held stay once the send succeeds.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <exception>
#include <functional>

#include "Brevanto/panel/PanelAdapter.h"
#include "Brevanto/panel/PanelShots.h"
#include "Brevanto/settings/SettingsAdapter.h"
#include "tests/views/ViewHarness.h"

namespace brevanto::panel {
namespace {

using settings::FeedbackAdapter;
using settings::FeedbackDraft;
using testing_views::ViewHarness;

// The shared draft with a send that waits for the test to answer it.
struct HeldCenter {
  HeldCenter() {
    FeedbackDraft::Center center;
    center.isSignedIn = [] { return true; };
    center.email = [] { return std::optional<std::string>("ann@example.com"); };
    center.sendFeedback = [this](const std::string&, const std::string& text,
                                 std::function<void(const std::exception_ptr&)> done) {
      sent.push_back(text);
      held = std::move(done);
    };
    draft().setCenter(center);
  }
  ~HeldCenter() {
    draft().setCenter({});
    draft().startAnother();
    draft().setText("");
    draft().setKind(FeedbackDraft::Kind::idea);
  }
  static FeedbackDraft& draft() { return FeedbackDraft::shared(); }
  std::vector<std::string> sent;
  std::function<void(const std::exception_ptr&)> held;
};

PanelState withFeedback(bool offered) {
  PanelState state = *samplePanelState("panel");
  state.feedbackOffered = offered;
  return state;
}

// Typing into an editor: its text changes as a keystroke changes it.
void type(ViewHarness& view, const QString& text) {
  view.item("feedbackText")->setProperty("text", text);
  view.settle();
}

QVariantMap panelView(PanelAdapter& adapter, FeedbackAdapter* feedback) {
  return {{"model", QVariant::fromValue<QObject*>(&adapter)},
          {"feedbackModel", QVariant::fromValue<QObject*>(feedback)}};
}

TEST(PanelFeedback, TheFooterOffersItOnlyWithADraftAndItReplacesTheSections) {
  for (const bool offered : {false, true}) {
    PanelLinks links;
    links.state = [offered] { return withFeedback(offered); };
    PanelAdapter adapter(links);
    ViewHarness view("PanelView.qml", panelView(adapter, nullptr));
    EXPECT_EQ(view.has("footer-feedback"), offered);
  }
  HeldCenter held;
  FeedbackAdapter feedback(FeedbackDraft::shared(), {});
  PanelLinks links;
  links.state = [] { return withFeedback(true); };
  PanelAdapter adapter(links);
  ViewHarness view("PanelView.qml", panelView(adapter, &feedback));
  ASSERT_TRUE(view.enabled("footer-feedback"));
  view.click("footer-feedback");
  EXPECT_TRUE(view.shows("feedbackEditor"));
  EXPECT_TRUE(view.property("footer-feedback", "on").toBool());
  EXPECT_FALSE(view.shows("storageCard"));
  EXPECT_FALSE(view.shows("recent"));
  // Blanks cannot be sent.
  type(view, "  \n ");
  EXPECT_FALSE(view.enabled("feedbackSend"));

  // Back, from its button and from Escape, brings the sections back.
  view.click("feedbackBack");
  EXPECT_TRUE(view.shows("storageCard"));
  EXPECT_FALSE(view.has("feedbackEditor"));
  view.click("footer-feedback");
  ASSERT_TRUE(view.shows("feedbackEditor"));
  view.layOut();
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendEvent(&view.window(), &escape);
  view.settle();
  EXPECT_TRUE(view.shows("storageCard"));
}

TEST(PanelFeedback, PanelAndSettingsTabShareOneDraftAndWordsTypedDuringASendStay) {
  HeldCenter held;
  FeedbackAdapter inPanel(FeedbackDraft::shared(), {});
  PanelLinks links;
  links.state = [] { return withFeedback(true); };
  PanelAdapter adapter(links);
  ViewHarness panel("PanelView.qml", panelView(adapter, &inPanel));
  panel.click("footer-feedback");
  panel.click("feedbackKind-1");
  type(panel, "The tray stays open.");
  panel.click("feedbackBack");

  // The settings tab, made afterwards, shows the same draft and writes into it.
  FeedbackAdapter inSettings(FeedbackDraft::shared(), {});
  ViewHarness pane("settings/FeedbackPane.qml",
                   {{"model", QVariant::fromValue<QObject*>(&inSettings)}});
  EXPECT_EQ(pane.text("feedbackText"), "The tray stays open.");
  EXPECT_EQ(inSettings.view().value("kind").toInt(), 1);
  type(pane, "The tray stays open after a drop.");
  panel.click("footer-feedback");
  EXPECT_EQ(panel.text("feedbackText"), "The tray stays open after a drop.");

  // A send from the panel is held; words typed meanwhile (in either view) survive it.
  panel.click("feedbackSend");
  ASSERT_TRUE(held.held);
  EXPECT_EQ(panel.property("feedbackSend", "title").toString(), QString::fromUtf8("Sending\u2026"));
  EXPECT_FALSE(panel.enabled("feedbackSend"));
  type(pane, "The tray stays open after a drop. Also the ring.");
  held.held(nullptr);
  panel.settle();
  EXPECT_EQ(held.sent, (std::vector<std::string>{"The tray stays open after a drop."}));
  EXPECT_EQ(FeedbackDraft::shared().phase().stage, FeedbackDraft::Stage::sent);
  EXPECT_EQ(FeedbackDraft::shared().text(), " Also the ring.");
  EXPECT_TRUE(panel.shows("feedbackDone"));
  EXPECT_TRUE(pane.shows("writeAnother"));

  // "Done" starts another message and goes back; the words are still there to send.
  panel.click("feedbackDone");
  EXPECT_TRUE(panel.shows("storageCard"));
  panel.click("footer-feedback");
  EXPECT_EQ(panel.text("feedbackText"), " Also the ring.");
  EXPECT_TRUE(panel.enabled("feedbackSend"));
}

}  // namespace
}  // namespace brevanto::panel
