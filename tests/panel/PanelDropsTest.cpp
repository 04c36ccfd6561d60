// The panel over the app's real drop store: the drops whose originals wait are its rows,
// "Keep" and "Remove" reach the store, a removal that leaves items behind puts the store's
// sentence on the problem line, and the hint sends files to the tray once the tray exists.
#include <gtest/gtest.h>

#include <fstream>

#include "Brevanto/panel/PanelLive.h"
#include "Brevanto/tray/DropStore.h"
#include "support/TempDir.h"
#include "tray/ManualRunLoop.h"

namespace brevanto::panel {
namespace {

// Connects a PanelAdapter to a real DropStore and follows a drop from the store to the panel's
// rows and back. The adapter reads everything through PanelLinks: its state function asks the
// store for waiting drops on each call, and linkDropStore sends the buttons' actions to the store.
// Text the store reports goes through setMessage into the fixture's message, which the next state
// carries to the problem line. Work put off by the store runs only when a test advances the manual
// loop.
tray::DropRecord drop(std::string id, tray::DropRecord::State state, std::string original = {}) {
  tray::DropRecord record;
  record.id = std::move(id);
  record.label = record.id + ".mov";
  record.place = "Videos";
  record.bytes = 2'700'000'000;
  record.state = state;
  if (!original.empty()) {
    record.originals = {original};
    // Only the path of the copy is recorded; no file is made there, which is what the removal test
    // depends on.
    record.destinations = {original + ".copy"};
  }
  return record;
}

class PanelDropsTest : public ::testing::Test {
 protected:
  PanelDropsTest() {
    tray::DropStoreLinks links;
    links.persist = false;
    links.mountPoint = [this] { return std::filesystem::path(dir.path()) / "Brevanto"; };
    store = std::make_unique<tray::DropStore>(loop, links);
  }

  // Without a store the state has no waiting drops and no tray, and the link hands out null, as in
  // an app that has not made its tray yet.
  PanelLinks panelLinks(bool withStore) {
    PanelLinks links;
    links.state = [this, withStore] {
      PanelState state;
      state.hasDrive = true;
      state.mounted = true;
      state.message = message;
      if (withStore) {
        state.waiting = waitingDrops(*store);
        state.dropTrayOffered = true;
      }
      return state;
    };
    links.setMessage = [this](const std::string& text) { message = text; };
    linkDropStore(links, [this, withStore] { return withStore ? store.get() : nullptr; });
    return links;
  }

  // The store is declared after the directory and the loop, so it is destroyed before them; its
  // mountPoint link reads the directory.
  testing_support::TempDir dir;
  tray_test::ManualRunLoop loop;
  std::unique_ptr<tray::DropStore> store;
  std::optional<std::string> message;
};

TEST_F(PanelDropsTest, WaitingOriginalsKeepAndTheTrayHint) {
  store->add(drop("A", tray::DropRecord::State::uploaded));
  store->add(drop("B", tray::DropRecord::State::uploading));
  store->add(drop("C", tray::DropRecord::State::uploaded));
  PanelAdapter adapter(panelLinks(true));
  QVariantMap view = adapter.view();
  QVariantList rows = view["originals"].toList();
  // Drop B is still uploading, so its original does not wait for a decision and only A and C
  // become rows.
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[0].toMap()["label"].toString(), "A.mov");
  // Sizes are decimal: 2'700'000'000 bytes read as 2.7 GB.
  EXPECT_EQ(rows[1].toMap()["detail"].toString(), "Still on this computer, 2.7 GB");
  EXPECT_TRUE(view["hint"].toBool());
  EXPECT_EQ(view["hintLong"].toString(), "Drag files to the tray to upload");

  adapter.keepOriginal(QStringLiteral("A"));
  EXPECT_EQ(store->record("A")->state, tray::DropRecord::State::kept);
  rows = adapter.view()["originals"].toList();
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0].toMap()["id"].toString(), "C");
}

TEST_F(PanelDropsTest, ARemovalThatLeavesItemsPutsTheStoresSentenceOnTheProblemLine) {
  // The copy is missing, so the original cannot be checked and stays.
  const std::string original = dir.path() + "/Holiday.mov";
  std::ofstream(original) << "frames";
  store->add(drop("R", tray::DropRecord::State::uploaded, original));
  PanelAdapter adapter(panelLinks(true));
  adapter.removeOriginals(QStringLiteral("R"));
  // The removal is finished on the loop, so its outcome can be checked only after this.
  loop.advance(0);
  EXPECT_TRUE(std::filesystem::exists(original));
  EXPECT_EQ(message, "1 item was left on this computer because it changed after being added, or "
                     "could not be checked.");
  EXPECT_EQ(adapter.view()["problem"].toString(), QString::fromStdString(*message));
  // Nothing was freed: the drop still waits.
  EXPECT_EQ(adapter.view()["originals"].toList().size(), 1);
}

TEST_F(PanelDropsTest, WithoutTheDropTrayNoOriginalsNoHintAndIdleButtons) {
  store->add(drop("A", tray::DropRecord::State::uploaded));
  PanelAdapter adapter(panelLinks(false));
  const QVariantMap view = adapter.view();
  EXPECT_TRUE(view["originals"].toList().isEmpty());
  EXPECT_FALSE(view["hint"].toBool());
  adapter.keepOriginal(QStringLiteral("A"));
  adapter.removeOriginals(QStringLiteral("A"));
  // Gives anything the buttons might have queued a chance to run before the checks that nothing
  // changed.
  loop.advance(0);
  EXPECT_EQ(store->record("A")->state, tray::DropRecord::State::uploaded);
  EXPECT_FALSE(message);
}

}  // namespace
}  // namespace brevanto::panel
