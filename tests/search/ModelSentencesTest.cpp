// Each availability of the on-device model gives its one sentence wherever it is shown: the
// settings' Suggestions tab, the Suggestions section, the launch command that prints it, and
// the asks that refuse with it; a model file put in place or taken away is seen at once. Over
// the real runtime and the tiny models of tests/search/suggest/.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "Brevanto/platform/LanguageModel.h"
#include "Brevanto/search/SearchProbes.h"
#include "Brevanto/search/SuggestAsks.h"
#include "Brevanto/search/SuggestionsSection.h"
#include "Brevanto/settings/SettingsModel.h"
#include "Brevanto/suggest/DeviceModel.h"
#include "DriveCore/platform/Preferences.h"
#include "search/suggest/TinyModels.h"
#include "support/TempDir.h"

namespace brevanto::suggest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::StartsWith;

class ModelSentences : public testing::Test {
 protected:
  void SetUp() override {
    if (!tiny_models::builtWithRuntime())
      GTEST_SKIP() << "built without the on-device model's runtime (scripts/install-deps.sh)";
    fs::create_directories(dir.file("app"));
  }
  std::string modelFile() { return dir.file("app/model.gguf"); }
  void place(const std::string& model) { fs::copy_file(model, modelFile()); }
  DeviceModel::Options options() { return tiny_models::options(modelFile(), dir.path()); }
  testing_support::TempDir dir;
};

// Every place that shows the model's sentence: the settings' Suggestions tab, the Suggestions
// section, and the launch command that prints it, and the asks that refuse with it.
void expectShownEverywhere(DeviceModel& model, const std::string& sentence,
                           const std::string& stateDir) {
  SCOPED_TRACE(sentence);
  EXPECT_EQ(modelUnavailableReason(model), sentence);
  drive::Preferences preferences(fs::path(stateDir) / "preferences.json");
  settings::SettingsLinks links;
  links.appName = "Brevanto";
  links.preferences = &preferences;
  links.modelUnavailableReason = [&model] { return modelUnavailableReason(model); };
  const auto tab = settings::SettingsModel(links).page(settings::Tab::suggestions);
  ASSERT_FALSE(tab.empty());
  ASSERT_TRUE(tab.front().note);
  EXPECT_THAT(*tab.front().note, StartsWith(sentence + " "));
  EXPECT_EQ(
      search::SuggestionsSection::read(preferences, modelUnavailableReason(model), true, false)
          .warning(),
      sentence);
  std::vector<std::string> printed;
  search::ProbeContext context;
  context.arguments = {"Brevanto", "--understand", "large videos", "--with-model"};
  context.stateDir = stateDir;
  context.mountPoint = stateDir + "/mount";
  context.mount = [] {};
  context.mounted = [](const std::string&) { return false; };
  context.model = &model;
  context.print = [&](const std::string& line) { printed.push_back(line); };
  search::runSearchProbe({LaunchCommand::understand, "--understand", "large videos"}, context);
  EXPECT_THAT(printed, testing::Contains("model not available: " + sentence));
  try {
    search::readRule("fonts go to Design", model);
    ADD_FAILURE() << "the ask was not refused";
  } catch (const SuggestUnavailable& refused) {
    EXPECT_EQ(refused.why(), sentence);
  }
}

TEST_F(ModelSentences, EachAvailabilityGivesItsSentenceEverywhereItIsShown) {
  const std::string state = dir.file("state");
  fs::create_directories(state);
  {
    // No runtime where it is looked for.
    place(tiny_models::files().random);
    auto o = options();
    o.runtimeFolders = {dir.file("nothing here")};
    DeviceModel model(o);
    EXPECT_EQ(model.availability(), ModelAvailability::deviceNotEligible);
    expectShownEverywhere(model, "This computer cannot run the on-device model.", state);
    fs::remove(modelFile());
  }
  DeviceModel model(options());
  // No file: the sentence says where one goes; one put there is seen at once.
  expectShownEverywhere(model, "Put an on-device model (a GGUF file) at " + modelFile() + " first.",
                        state);
  place(tiny_models::files().random);
  EXPECT_EQ(modelUnavailableReason(model), std::nullopt);
  // Taken away again: the next question says so, without a restart.
  fs::remove(modelFile());
  EXPECT_EQ(model.availability(), ModelAvailability::notEnabled);

  // A file that is not a model at all, and one that only starts like one.
  const std::string other = "The on-device model is not available on this computer.";
  std::ofstream(modelFile()) << "not a model";
  expectShownEverywhere(model, other, state);
  fs::remove(modelFile());
  std::ofstream(modelFile()) << "GGUF" << std::string(200, '\x07');
  EXPECT_EQ(model.availability(), ModelAvailability::available);
  try {
    model.respond("", "x", search::placeReadingSchema(), 0);
    ADD_FAILURE() << "a broken model answered";
  } catch (const SuggestUnavailable& refused) {
    EXPECT_EQ(refused.why(), other);
  }
  expectShownEverywhere(model, other, state);
  fs::remove(modelFile());
}

TEST_F(ModelSentences, WhileTheModelLoadsItIsNotReady) {
  place(tiny_models::files().random);
  std::mutex lock;
  std::condition_variable changed;
  bool loadingNow = false, release = false;
  auto o = options();
  o.loading = [&] {
    std::unique_lock<std::mutex> held(lock);
    loadingNow = true;
    changed.notify_all();
    changed.wait(held, [&] { return release; });
  };
  DeviceModel model(o);
  model.prewarm();
  {
    std::unique_lock<std::mutex> held(lock);
    ASSERT_TRUE(changed.wait_for(held, 10s, [&] { return loadingNow; }));
  }
  expectShownEverywhere(
      model, "The on-device model is still getting ready on this computer. Try again in a while.",
      dir.file("app"));
  {
    std::lock_guard<std::mutex> held(lock);
    release = true;
  }
  changed.notify_all();
  for (int i = 0; i < 1000 && !model.loaded(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(model.loaded());
  EXPECT_EQ(model.availability(), ModelAvailability::available);
}

}  // namespace
}  // namespace brevanto::suggest
