// The suggest sheet's ask runs on a thread of its own and its answer comes back to the main
// thread, where the answer of work that was cancelled, or of a sheet that is gone, is dropped.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "Brevanto/ideas/SuggestSheet.h"
#include "DriveCore/platform/Preferences.h"
#include "support/ScriptedModel.h"
#include "support/TempDir.h"

namespace brevanto::search {
namespace {

using Kind = SuggestSheetModel::Kind;
using Step = SuggestSheetModel::Step;

TEST(SuggestSheetWorkTest, ALateAnswerOfCancelledOrOrphanedWorkIsDropped) {
  testing_support::TempDir dir;
  const std::string folder = dir.file("Drive/Work");
  std::filesystem::create_directories(folder);
  for (auto name : {"a.txt", "b.txt"}) std::ofstream(folder + "/" + name) << name;
  drive::Preferences preferences(dir.file("preferences.json"));
  testing_support::ScriptedModel model;
  for (int n = 0; n < 3; ++n) model.script(R"({"names": ["Letters"]})");
  std::vector<SuggestSheetModel::Work> queued;
  SuggestSheetModel::Services services;
  services.model = &model;
  services.preferences = &preferences;
  services.background = [&](SuggestSheetModel::Work work) { queued.push_back(std::move(work)); };
  const auto answer = [&](std::size_t n) {
    std::function<void()> back;
    std::thread worker([&] { back = queued[n](); });
    worker.join();
    return back;
  };

  SuggestSheetModel closed(Kind::name, folder, std::nullopt, services);
  closed.start();
  auto late = answer(0);
  closed.cancel();
  late();
  EXPECT_EQ(closed.step(), Step::thinking);

  std::function<void()> orphaned;
  {
    SuggestSheetModel gone(Kind::name, folder, std::nullopt, services);
    gone.start();
    orphaned = answer(1);
  }
  orphaned();  // the sheet is gone: nothing to touch

  SuggestSheetModel kept(Kind::name, folder, std::nullopt, services);
  int told = 0;
  kept.onChange([&] { ++told; });
  kept.start();
  EXPECT_TRUE(kept.working());
  answer(2)();
  EXPECT_EQ(kept.step(), Step::names);
  EXPECT_EQ(kept.shown().names, std::vector<std::string>{"Letters"});
  EXPECT_FALSE(kept.working());
  EXPECT_GE(told, 2);
  EXPECT_EQ(model.recorded().size(), 3u);
}

}  // namespace
}  // namespace brevanto::search
