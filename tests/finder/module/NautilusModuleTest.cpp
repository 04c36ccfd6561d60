// The Nautilus module, loaded as Nautilus loads it and driven through its providers with file
// infos of our own over a real mount: emblems come from a worker and change when a re-check
// finds an item kept, the menu carries the exact titles and sensitivity, and its commands
// reach the scheme's handler through GIO.
#include <gtest/gtest.h>

#include "FinderExtension/Attributes.h"
#include "FinderExtension/Commands.h"
#include "tests/finder/MountKit.h"
#include "tests/finder/RecordingHandler.h"
#include "tests/finder/module/NautilusLoader.h"
#include "tests/support/TempDir.h"

namespace {

using finder_test::emblemsOf;
using finder_test::fileInfo;
using finder_test::invalidationsOf;
using finder_test::RecordingHandler;
using finder_test::waitFor;

// Runs the default main loop, as Nautilus's window would, until `done` or `seconds` pass.
template <typename Condition>
bool spinUntil(int seconds, Condition done) {
  return waitFor(seconds, [&] {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return done();
  });
}

class NautilusModuleTest : public finder_test::FinderMountTest {
 protected:
  // GIO reads the desktop's folders once per process: the handler lives as long as it does.
  // GLib keeps the folders it first saw, so they are read now, before each test's drive points
  // the environment at its own home.
  static void SetUpTestSuite() {
    handlerHome = new testing_support::TempDir;
    handler = new RecordingHandler(handlerHome->path());
    g_get_user_data_dir();
    g_get_user_config_dir();
    GAppInfo* app = g_app_info_get_default_for_uri_scheme(glimmark::kScheme);
    ASSERT_NE(app, nullptr) << "no handler of the scheme";
    g_object_unref(app);
  }
  static void TearDownTestSuite() {
    delete handler;
    handler = nullptr;
    delete handlerHome;  // the handler's folder goes with the process's last test
    handlerHome = nullptr;
  }

  void SetUp() override {
    FinderMountTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::string why;
    const auto objects = finder_test::loadModule(GLIMMARK_MODULE, &why);
    ASSERT_EQ(objects.size(), 1u) << why;
    ASSERT_TRUE(NAUTILUS_IS_INFO_PROVIDER(objects[0]));
    ASSERT_TRUE(NAUTILUS_IS_MENU_PROVIDER(objects[0]));
    infoProvider = NAUTILUS_INFO_PROVIDER(objects[0]);
    menuProvider = NAUTILUS_MENU_PROVIDER(objects[0]);
    // The module learns of this test's mount from the mount monitor, on the main loop.
    NautilusFileInfo* probe = fileInfo(write("probe.txt"));
    ASSERT_TRUE(spinUntil(
        10, [&] { return request(probe, &probeDone) == NAUTILUS_OPERATION_IN_PROGRESS; }));
    ASSERT_TRUE(spinUntil(10, [&] { return probeDone == 1; }));
    g_object_unref(probe);
  }

  // Asks for the item's info; `done` counts the module's completions.
  NautilusOperationResult request(NautilusFileInfo* file, int* done,
                                  NautilusOperationHandle** handle = nullptr) {
    NautilusOperationHandle* ignored = nullptr;
    GClosure* closure =
        g_cclosure_new(G_CALLBACK(+[](NautilusInfoProvider*, NautilusOperationHandle*,
                                      NautilusOperationResult result, gpointer data) {
                         if (result == NAUTILUS_OPERATION_COMPLETE) *static_cast<int*>(data) += 1;
                       }),
                       done, nullptr);
    g_closure_set_marshal(closure, g_cclosure_marshal_generic);
    g_closure_sink(g_closure_ref(closure));
    const NautilusOperationResult result = nautilus_info_provider_update_file_info(
        infoProvider, file, closure, handle != nullptr ? handle : &ignored);
    g_closure_unref(closure);
    return result;
  }

  // The menu's items for the selection as (label, sensitive), and the items themselves.
  std::vector<std::pair<std::string, bool>> menu(const std::vector<std::string>& paths,
                                                 GList** items = nullptr) {
    GList* files = nullptr;
    for (const std::string& path : paths) files = g_list_append(files, fileInfo(path));
    GList* got = nautilus_menu_provider_get_file_items(menuProvider, files);
    g_list_free_full(files, g_object_unref);
    std::vector<std::pair<std::string, bool>> out;
    for (GList* at = got; at != nullptr; at = at->next) {
      gchar* label = nullptr;
      gboolean sensitive = FALSE;
      g_object_get(at->data, "label", &label, "sensitive", &sensitive, nullptr);
      out.emplace_back(label, sensitive);
      g_free(label);
    }
    if (items != nullptr) {
      *items = got;
    } else {
      g_list_free_full(got, g_object_unref);
    }
    return out;
  }

  static testing_support::TempDir* handlerHome;
  static RecordingHandler* handler;
  NautilusInfoProvider* infoProvider = nullptr;
  NautilusMenuProvider* menuProvider = nullptr;
  int probeDone = 0;
};

testing_support::TempDir* NautilusModuleTest::handlerHome = nullptr;
RecordingHandler* NautilusModuleTest::handler = nullptr;

TEST_F(NautilusModuleTest, EmblemsComeFromAWorkerAndTurnWhenARecheckFindsTheItemKept) {
  const std::string kept = write("kept.txt"), coming = write("coming.txt"),
                    plain = write("plain.txt");
  for (const auto& f : {kept, coming, plain}) waitStored(f);
  ASSERT_EQ(glimmark::setKeepAttribute(kept), 0);
  waitKept(kept);
  hideChunks();
  ASSERT_EQ(glimmark::setKeepAttribute(coming), 0);
  waitKept(coming, "keeping");

  NautilusFileInfo* files[] = {fileInfo(kept), fileInfo(coming), fileInfo(plain)};
  int done = 0;
  for (NautilusFileInfo* file : files)
    EXPECT_EQ(request(file, &done), NAUTILUS_OPERATION_IN_PROGRESS);
  EXPECT_EQ(done, 0);  // nothing answered before the main loop runs
  ASSERT_TRUE(spinUntil(10, [&] { return done == 3; }));
  EXPECT_EQ(emblemsOf(files[0]), std::vector<std::string>{"emblem-orvane-kept"});
  EXPECT_EQ(emblemsOf(files[1]), std::vector<std::string>{"emblem-orvane-keeping"});
  EXPECT_TRUE(emblemsOf(files[2]).empty());

  // Off the drives Nautilus gets its answer at once.
  testing_support::TempDir elsewhere;
  NautilusFileInfo* outside = fileInfo(elsewhere.path());
  EXPECT_EQ(request(outside, &done), NAUTILUS_OPERATION_COMPLETE);
  g_object_unref(outside);

  // A cancelled request is never completed.
  int cancelledDone = 0;
  NautilusOperationHandle* handle = nullptr;
  NautilusFileInfo* again = fileInfo(plain);
  ASSERT_EQ(request(again, &cancelledDone, &handle), NAUTILUS_OPERATION_IN_PROGRESS);
  nautilus_info_provider_cancel_update(infoProvider, handle);
  spinUntil(1, [] { return false; });
  EXPECT_EQ(cancelledDone, 0);
  EXPECT_TRUE(emblemsOf(again).empty());
  g_object_unref(again);

  // While it still comes down its info stays; once kept, a re-check invalidates it, and the
  // request Nautilus then makes gets the new emblem.
  spinUntil(4, [] { return false; });
  EXPECT_EQ(invalidationsOf(files[1]), 0);
  showChunks();
  waitKept(coming);
  ASSERT_TRUE(spinUntil(10, [&] { return invalidationsOf(files[1]) == 1; }));
  NautilusFileInfo* asked = fileInfo(coming);
  int askedDone = 0;
  request(asked, &askedDone);
  ASSERT_TRUE(spinUntil(10, [&] { return askedDone == 1; }));
  EXPECT_EQ(emblemsOf(asked), std::vector<std::string>{"emblem-orvane-kept"});
  EXPECT_EQ(invalidationsOf(files[0]), 0);
  EXPECT_EQ(invalidationsOf(files[2]), 0);
  g_object_unref(asked);
  for (NautilusFileInfo* file : files) g_object_unref(file);
}

TEST_F(NautilusModuleTest, TheMenuCarriesTheExactTitlesAndItsCommandsReachTheApp) {
  const std::string file = write("report.txt");
  ASSERT_EQ(mkdir((root + "/kept folder").c_str(), 0755), 0);
  const std::string inner = write("kept folder/inner.txt");
  ASSERT_EQ(glimmark::setKeepAttribute(root + "/kept folder"), 0);
  waitKept(inner);

  EXPECT_EQ(menu({file}),
            (std::vector<std::pair<std::string, bool>>{{"Keep on This Computer", true},
                                                       {"Share with…", true},
                                                       {"Earlier Versions…", true},
                                                       {"What\u2019s This?", true},
                                                       {"Suggest a Name…", true},
                                                       {"Share…", true}}));
  EXPECT_EQ(menu({inner})[0],
            (std::pair<std::string, bool>{"Kept on This Computer with Its Folder", false}));
  EXPECT_TRUE(menu({file, "/etc/hostname"}).empty());
  NautilusFileInfo* folder = fileInfo(root, true);
  EXPECT_EQ(nautilus_menu_provider_get_background_items(menuProvider, folder), nullptr);
  g_object_unref(folder);

  GList* items = nullptr;
  menu({file}, &items);
  const auto activate = [&](const char* label) {
    for (GList* at = items; at != nullptr; at = at->next) {
      gchar* text = nullptr;
      g_object_get(at->data, "label", &text, nullptr);
      const bool match = std::string(text) == label;
      g_free(text);
      if (match) return nautilus_menu_item_activate(NAUTILUS_MENU_ITEM(at->data)), true;
    }
    return false;
  };
  const std::size_t before = handler->urls(0, std::chrono::milliseconds(0)).size();
  ASSERT_TRUE(activate("Share with…"));
  const auto urls = handler->urls(before + 1);
  ASSERT_EQ(urls.size(), before + 1);
  EXPECT_EQ(urls.back(), glimmark::appURL("share-with", file));
  ASSERT_TRUE(activate("Keep on This Computer"));
  EXPECT_EQ(attribute(glimmark::kKeepAttribute, file), "1");
  g_list_free_full(items, g_object_unref);
}

TEST_F(NautilusModuleTest, TheWatchedFoldersFollowUnmountsAndMounts) {
  const std::string file = write("file.txt");
  NautilusFileInfo* info = fileInfo(file);
  int done = 0;
  const auto watched = [&] { return request(info, &done) == NAUTILUS_OPERATION_IN_PROGRESS; };
  // The unmount reaches the module through the mount monitor on the main loop: the same path
  // is then no drive's, and its request is answered at once.
  ASSERT_TRUE(drive->unmount());
  EXPECT_TRUE(spinUntil(10, [&] { return !watched(); }));
  mount();
  EXPECT_TRUE(spinUntil(10, watched));
  spinUntil(2, [] { return false; });  // the reads started while watched come back
  g_object_unref(info);
}

}  // namespace
