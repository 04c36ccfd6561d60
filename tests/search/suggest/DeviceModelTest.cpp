// The on-device model against the real llama.cpp runtime, on tiny models of random weights the
// tests write: every ask's reading comes back whole under its grammar, asks at once each get
// their own session, bytes that are not UTF-8 never come out, and the model runs nicer, leaves
// memory when idle and comes back. (What each availability says: tests/search/.)
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "Brevanto/platform/LanguageModel.h"
#include "Brevanto/search/SuggestAsks.h"
#include "Brevanto/search/Understanding.h"
#include "Brevanto/suggest/DeviceModel.h"
#include "Brevanto/suggest/LlamaRuntime.h"
#include "Brevanto/suggest/ReadingGrammar.h"
#include "DriveCore/platform/Places.h"
#include "search/suggest/TinyModels.h"
#include "support/TempDir.h"

namespace brevanto::suggest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

// ---- what needs no runtime

TEST(ReadingGrammar, Utf8IsCheckedByteByByte) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"plain", true},
      {"\xC3\xA9t\xC3\xA9", true},
      {"\xE2\x80\xA6", true},
      {"\xF0\x9F\x93\x84", true},
      {"\xFB\x80\x80\x80", false},
      {"\xC0\xAF", false},
      {"\x80", false},
      {"\xED\xA0\x80", false},
      {"\xF4\x90\x80\x80", false},
      {"\xE0\x80\xAF", false},
      {"\xC3", false},
      {"\xF0\x9F\x93", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(validUtf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
  // A character cut between two pieces goes on in the second.
  Utf8Cut cut;
  EXPECT_TRUE(utf8Continues(cut, "a\xF0\x9F"));
  EXPECT_EQ(cut.needed, 2);
  EXPECT_TRUE(utf8Continues(cut, "\x93\x84z"));
  EXPECT_EQ(cut, Utf8Cut{});
}

TEST(DeviceModelThreads, NeverMoreThanTheIdleCores) {
  struct Case {
    int cores, others, threads;
  };
  const Case cases[] = {{1, 0, 1}, {2, 0, 2}, {2, 1, 1}, {2, 3, 1}, {4, 0, 4},  {4, 1, 3},
                        {4, 3, 1}, {4, 9, 1}, {8, 2, 4}, {8, 6, 2}, {16, 0, 4}, {2, -1, 2}};
  for (const Case& c : cases)
    EXPECT_EQ(modelThreads(c.cores, c.others), c.threads) << c.cores << " " << c.others;
  // What the model's own threads ran is not other work; counts are of all the cores together.
  EXPECT_DOUBLE_EQ(othersCores(2, 100, 200, 100), 0);
  EXPECT_DOUBLE_EQ(othersCores(2, 150, 200, 50), 1);
  EXPECT_DOUBLE_EQ(othersCores(4, 50, 400, 60), 0);
  EXPECT_DOUBLE_EQ(othersCores(4, 300, 400, 0), 3);
  EXPECT_DOUBLE_EQ(othersCores(4, 0, 0, 0), 0);
  IdleCores idle;
  EXPECT_GE(idle.threads(), 1);
  EXPECT_LE(idle.threads(), kMostModelThreads);
}

TEST(DeviceModelPlaces, TheRuntimeIsLookedForBesideTheProgramThenWhereAPackagePutsIt) {
  if (std::string(kRuntimeLibrary).empty()) GTEST_SKIP() << "built without the runtime";
  EXPECT_EQ(runtimeFolders("/usr/bin/Brevanto"),
            (std::vector<fs::path>{"/usr/bin/llama", "/usr/lib/brevanto/llama",
                                   "/usr/libexec/brevanto/llama"}));
  EXPECT_EQ(runtimeFolders("/work/build/Brevanto/Brevanto").front(), "/work/build/Brevanto/llama");
  const auto options = DeviceModel::standard(drive::Places("/home/ann"), "/usr/bin/Brevanto");
  EXPECT_EQ(options.modelFile, "/home/ann/.local/share/com.orvane.drive/model.gguf");
}

// ---- the real runtime

class RealRuntime : public testing::Test {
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

// The answer read as the reading: each property in order, of its type, within its guides and
// bounds.
void expectWhole(const std::string& answer, const ReadingSchema& schema) {
  SCOPED_TRACE(schema.name + ": " + answer);
  ASSERT_TRUE(validUtf8(answer));
  const auto json = nlohmann::json::parse(answer, nullptr, false);
  ASSERT_TRUE(json.is_object());
  ASSERT_EQ(json.size(), schema.properties.size());
  auto it = json.begin();
  const auto length = [](const std::string& text) {
    std::size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
  };
  for (const auto& property : schema.properties) {
    // nlohmann keeps keys sorted; the grammar kept them in order (checked on the text).
    ASSERT_TRUE(json.contains(property.name)) << property.name;
    const auto& value = json.at(property.name);
    const std::size_t bound = property.maxLength.value_or(kDefaultStringLength);
    switch (property.type) {
      case ReadingSchema::Type::integer:
        EXPECT_TRUE(value.is_number_integer()) << property.name;
        break;
      case ReadingSchema::Type::string:
        ASSERT_TRUE(value.is_string()) << property.name;
        EXPECT_LE(length(value.get<std::string>()), bound);
        if (!property.oneOf.empty()) {
          EXPECT_THAT(property.oneOf, testing::Contains(value.get<std::string>()));
        }
        break;
      case ReadingSchema::Type::stringList:
        ASSERT_TRUE(value.is_array()) << property.name;
        if (property.exactCount) {
          EXPECT_EQ(value.size(), *property.exactCount);
        }
        if (property.maxCount) {
          EXPECT_LE(value.size(), *property.maxCount);
        }
        for (const auto& item : value) {
          ASSERT_TRUE(item.is_string());
          EXPECT_LE(length(item.get<std::string>()), bound);
        }
        break;
    }
    ++it;
  }
  std::size_t at = 0;
  for (const auto& property : schema.properties) {
    const std::size_t found = answer.find("\"" + property.name + "\"", at);
    ASSERT_NE(found, std::string::npos) << property.name << " out of order";
    at = found;
  }
}

TEST_F(RealRuntime, EveryAskComesBackAsAWholeReadingUnderItsGrammar) {
  place(tiny_models::files().random);
  DeviceModel model(options());
  ASSERT_EQ(model.availability(), ModelAvailability::available);
  // The standard ask of each reading, at the asks' temperatures and one warmer.
  const std::vector<std::pair<const ReadingSchema*, double>> readings = {
      {&search::nameReadingSchema(), 0.2}, {&search::folderIdeasSchema(), 0},
      {&search::ruleReadingSchema(), 0},   {&search::summaryReadingSchema(), 0.1},
      {&search::placeReadingSchema(), 0},  {&search::Understanding::schema(), 0},
      {&search::nameReadingSchema(), 0.9}};
  for (const auto& [schema, temperature] : readings)
    expectWhole(model.respond(search::kFileNameInstructions, "Present name: Scan 3.pdf", *schema,
                              temperature),
                *schema);

  // And every ask of the app, which reads the answer into its reading or throws.
  const std::string folder = dir.file("Loose");
  fs::create_directories(folder + "/Taxes");
  for (int i = 1; i <= 9; ++i)
    std::ofstream(folder + "/invoice northlight " + std::to_string(i) + ".txt") << "Invoice " << i;
  std::ofstream(folder + "/Scan 3.txt") << "Invoice from Northlight Studio, due 1 May 2024.";
  const std::string file = folder + "/Scan 3.txt";
  const search::SuggestReaders readers;
  EXPECT_NO_THROW(search::suggestFileNames(file, true, model, readers));
  EXPECT_NO_THROW(search::suggestFolderNames(folder, model));
  EXPECT_NO_THROW(search::sumUp(file, model, readers));
  EXPECT_NO_THROW(search::readRule("invoices older than a month go to Archive", model));
  EXPECT_NO_THROW(search::choosePlace(file, {"Invoices", "Photos", "Taxes"}, true, model, readers));
  EXPECT_NO_THROW(search::suggestTidy(folder, model));
  const auto calendar = drive::Calendar::current();
  const auto now = std::chrono::system_clock::now();
  EXPECT_NO_THROW(search::Understanding::read(
      "big videos from last summer", drive::SearchQuery::parse("big videos", now, calendar), now,
      model, calendar));
}

TEST_F(RealRuntime, AnAskWhoseStartWasReadBeforeAnswersAsAFreshOne) {
  place(tiny_models::files().random);
  const ReadingSchema& names = search::nameReadingSchema();
  const auto ask = [&](DeviceModel& model, const std::string& prompt) {
    return model.respond(search::kFileNameInstructions, prompt, names, 0);
  };
  DeviceModel fresh(options());
  const std::string alone = ask(fresh, "Present name: Scan 7.pdf");
  // The same instructions after other asks, one of them with other instructions.
  DeviceModel model(options());
  ask(model, "Present name: Scan 3.pdf");
  model.respond(search::kSummaryInstructions, "A letter from the bank.",
                search::summaryReadingSchema(), 0);
  EXPECT_EQ(ask(model, "Present name: Scan 7.pdf"), alone);
  EXPECT_EQ(ask(model, "Present name: Scan 7.pdf"), alone);
}

TEST_F(RealRuntime, TwoAsksAtOnceEachGetTheirOwnSession) {
  place(tiny_models::files().random);
  DeviceModel model(options());
  const auto ask = [&](const ReadingSchema& schema) {
    return std::async(std::launch::async, [&model, &schema] {
      return model.respond("You sum up.", "A letter from the bank.", schema, 0.1);
    });
  };
  auto summary = ask(search::summaryReadingSchema());
  auto place = ask(search::placeReadingSchema());
  expectWhole(summary.get(), search::summaryReadingSchema());
  expectWhole(place.get(), search::placeReadingSchema());
}

TEST_F(RealRuntime, BytesThatAreNotUtf8NeverComeOut) {
  // The rigged model says 0xFB wherever its grammar lets it: the runtime's grammar alone takes
  // it as the start of a character, so the bytes would reach the answer.
  place(tiny_models::files().rigged);
  DeviceModel model(options());
  const ReadingSchema& names = search::nameReadingSchema();
  const std::string raw = model.respondUnguarded("", "Names, please.", names, 0);
  EXPECT_NE(raw.find('\xFB'), std::string::npos) << "the fixture no longer shows the fault";
  EXPECT_FALSE(validUtf8(raw));
  for (double temperature : {0.0, 0.7}) {
    const std::string answer = model.respond("", "Names, please.", names, temperature);
    EXPECT_EQ(answer.find('\xFB'), std::string::npos);
    expectWhole(answer, names);
  }
}

// The nice value of this process's threads of that name.
std::vector<int> niceOf(const std::string& name) {
  std::vector<int> found;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    std::getline(comm, line);
    if (line != name) continue;
    found.push_back(
        getpriority(PRIO_PROCESS, static_cast<id_t>(std::stoi(task.path().filename()))));
  }
  return found;
}

TEST_F(RealRuntime, TheModelRunsNicerAndLeavesMemoryWhenIdle) {
  place(tiny_models::files().random);
  auto o = options();
  o.idleUnload = 300ms;
  DeviceModel model(o);
  model.prewarm();
  for (int i = 0; i < 1000 && !model.loaded(); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(model.loaded());
  EXPECT_THAT(niceOf("brevanto-model"),
              testing::ElementsAre(std::min(getpriority(PRIO_PROCESS, 0) + kModelNice, 19)));
  for (int i = 0; i < 1000 && model.loaded(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(model.loaded());
  // Its thread ends with it.
  for (int i = 0; i < 1000 && !niceOf("brevanto-model").empty(); ++i)
    std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(niceOf("brevanto-model").empty()) << "the model's thread outlived the model";
  // Asked again, it comes back.
  expectWhole(model.respond("", "Where does it go?", search::placeReadingSchema(), 0),
              search::placeReadingSchema());
}

}  // namespace
}  // namespace brevanto::suggest
