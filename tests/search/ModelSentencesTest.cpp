// Each availability of the on-device model gives its one sentence wherever it is shown: the
// settings' Suggestions tab, the Suggestions section, the launch command that prints it, and
// the asks that refuse with it; a model file put in place or taken away is seen at once. Over
// the real runtime and the tiny models of tests/model/.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <thread>

#include "Brevanto/app/SearchProbes.h"
#include "Brevanto/ideas/SuggestAsks.h"
#include "Brevanto/ideas/SuggestionsSection.h"
#include "Brevanto/model/DeviceModel.h"
#include "Brevanto/platform/LanguageModel.h"
#include "Brevanto/rules/RuleAsk.h"
#include "Brevanto/settings/SettingsModel.h"
#include "DriveCore/common/ByteCount.h"
#include "DriveCore/platform/Preferences.h"
#include "model/TinyModels.h"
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

  // A file that is not a model: its own sentence, everywhere.
  std::ofstream(modelFile()) << "not a model";
  expectShownEverywhere(
      model, "\u201c" + modelFile() + "\u201d is not a model file: it is not in the GGUF format.",
      state);
  fs::remove(modelFile());
}

// Each cause that refuses a file has its sentence, and each sentence names the file: the one
// in the app's place, or the one chosen.
TEST_F(ModelSentences, EachBadFileGivesTheSentenceOfItsCause) {
  const std::string chosen = dir.file("models/chosen.gguf");
  fs::create_directories(dir.file("models"));
  std::string path;  // the file the model reads, set by each case
  auto o = options();
  o.chosenFile = [&]() -> std::optional<fs::path> {
    if (path == modelFile()) return std::nullopt;
    return fs::path(path);
  };
  std::uint64_t room = std::numeric_limits<std::uint64_t>::max();
  o.room = [&room] { return room; };
  const std::string random = tiny_models::files().random;
  const auto bytesOf = [](const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string whole = bytesOf(random);
  const auto quoted = [](const std::string& file) { return "\u201c" + file + "\u201d"; };
  struct Case {
    const char* what;
    std::string file;
    std::function<void(const std::string&)> make;
    std::function<std::string(const std::string&)> sentence;
    ModelAvailability availability = ModelAvailability::other;
    bool refusedByTheLoad = false;  // only the runtime can tell
  };
  const auto writes = [](std::string bytes) {
    return [bytes](const std::string& file) { std::ofstream(file, std::ios::binary) << bytes; };
  };
  const auto copies = [](std::string from) {
    return [from](const std::string& file) { fs::copy_file(from, file); };
  };
    const std::string cut = whole.substr(0, whole.size() / 2);
  const std::uint64_t end = lookAtModel(random).facts->dataEnd;
  std::string damaged = "GGUF";
  damaged += std::string("\x03\0\0\0", 4) + std::string("\0\0\0\0\0\x01\0\0", 8) +
             std::string(8, '\0') + std::string(64, '\0');
  const Case cases[] = {
      {"missing from the app's place", modelFile(), [](const std::string&) {},
       [](const std::string& f) { return "Put an on-device model (a GGUF file) at " + f + " first."; },
       ModelAvailability::notEnabled},
      {"a chosen file gone", chosen, [](const std::string&) {},
       [&](const std::string& f) {
         return "The model file " + quoted(f) +
                " is not there. Put it back, or choose another in Settings, under Suggestions.";
       },
       ModelAvailability::notEnabled},
      {"an empty file", modelFile(), writes(""),
       [&](const std::string& f) { return quoted(f) + " is not a model file: it is not in the GGUF format."; }},
      {"a text file", chosen, writes("Dear Ann, here is the model you asked for.\n"),
       [&](const std::string& f) { return quoted(f) + " is not a model file: it is not in the GGUF format."; }},
      {"random bytes", modelFile(), writes(std::string(1 << 20, '\x5A')),
       [&](const std::string& f) { return quoted(f) + " is not a model file: it is not in the GGUF format."; }},
      {"a folder", chosen, [](const std::string& f) { fs::create_directories(f); },
       [&](const std::string& f) { return quoted(f) + " is a folder, not a model file."; }},
      {"a link that leads round in a circle", chosen,
       [](const std::string& f) { fs::create_symlink(f, f); },
       [&](const std::string& f) {
         return "The model file " + quoted(f) + " cannot be read: too many levels of symbolic links.";
       }},
      {"cut short", modelFile(), writes(cut),
       [&](const std::string& f) {
         return "The model file " + quoted(f) + " is cut short: it holds " +
                drive::byteCountText(cut.size()) + " of the " + drive::byteCountText(end) +
                " it should. Copy it again whole.";
       }},
      {"cut within its header", modelFile(), writes(whole.substr(0, 200)),
       [&](const std::string& f) {
         return "The model file " + quoted(f) +
                " is cut short before the end of its header. Copy it again whole.";
       }},
      {"another version of the format", modelFile(), writes("GGUF" + std::string(200, '\x07')),
       [&](const std::string& f) {
         return quoted(f) + " is in version 117901063 of the GGUF format, which the runtime on "
                            "this computer cannot read.";
       }},
      {"a damaged header", modelFile(), writes(damaged),
       [&](const std::string& f) {
         return "The model file " + quoted(f) + " is damaged: its header does not hold together.";
       }},
      {"an architecture the runtime does not run", chosen, copies(tiny_models::files().foreign),
       [&](const std::string& f) {
         return quoted(f) + " is a \u201cmamba9\u201d model, which the runtime on this computer "
                            "cannot run.";
       },
       ModelAvailability::other, true},
  };
  DeviceModel model(o);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    path = c.file;
    fs::remove_all(c.file);
    c.make(c.file);
    const std::string sentence = c.sentence(c.file);
    if (!c.refusedByTheLoad) {
      EXPECT_EQ(model.availability(), c.availability);
      EXPECT_EQ(modelUnavailableReason(model), sentence);
    }
    // An ask is refused with it (one the runtime refuses, when it tries to load the file).
    try {
      search::readRule("fonts go to Design", model);
      ADD_FAILURE() << "the ask was not refused";
    } catch (const SuggestUnavailable& refused) {
      EXPECT_EQ(refused.why(), sentence);
    }
    EXPECT_EQ(modelUnavailableReason(model), sentence);
    fs::remove_all(c.file);
  }

  // Too big for the memory left: its need, and what is free.
  path = modelFile();
  fs::copy_file(random, modelFile());
  room = 5'000'000;
  const auto reason = modelUnavailableReason(model);
  ASSERT_TRUE(reason);
  EXPECT_THAT(*reason, testing::StartsWith(quoted(modelFile()) + " needs about "));
  EXPECT_THAT(*reason, testing::EndsWith(" MB of memory to run, and only 5 MB is free."));
  room = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(modelUnavailableReason(model), std::nullopt);
  fs::remove(modelFile());

  // No chat template of its own: read as ChatML, and said so where the model is shown.
  path = chosen;
  fs::copy_file(tiny_models::files().plain, chosen);
  EXPECT_NO_THROW(search::readRule("fonts go to Design", model));
  const auto plain = model.facts();
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->chatTemplate);
  EXPECT_TRUE(plain->loaded);
  EXPECT_EQ(plain->file, chosen);
  EXPECT_EQ(plain->bytes, fs::file_size(chosen));
  EXPECT_EQ(plain->quantization, "F32");
  EXPECT_GT(plain->parameters, 0u);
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
  // Who waits for the model is told as the load begins and as it ends.
  std::atomic<int> told{0};
  const int listening = model.listen([&] { ++told; });
  model.prewarm();
  {
    std::unique_lock<std::mutex> held(lock);
    ASSERT_TRUE(changed.wait_for(held, 10s, [&] { return loadingNow; }));
  }
  EXPECT_EQ(told, 1);
  expectShownEverywhere(
      model, "The on-device model is still getting ready on this computer. Try again in a while.",
      dir.file("app"));
  {
    std::lock_guard<std::mutex> held(lock);
    release = true;
  }
  changed.notify_all();
  for (int i = 0; i < 1000 && told < 2; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(model.loaded());
  EXPECT_EQ(told, 2);
  EXPECT_EQ(model.availability(), ModelAvailability::available);
  model.stopListening(listening);
}

}  // namespace
}  // namespace brevanto::suggest
