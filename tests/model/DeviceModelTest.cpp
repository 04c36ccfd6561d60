// The on-device model against the real llama.cpp runtime, on tiny models of random weights the
// tests write: every ask's reading comes back whole under its grammar, asks at once each get
// their own session, bytes that are not UTF-8 never come out, and the model runs nicer, leaves
// memory when idle and comes back, also for an ask made while it goes. A model file replaced,
// cut or removed under an ask or its load never brings the app down; a model that does not
// fit in the memory there is is refused; Cancel and the app's quit end an ask at once. And the
// memory this process may still take, as the system and its control groups tell it. (What each
// availability says: tests/search/.)
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "Brevanto/ideas/SuggestAsks.h"
#include "Brevanto/ideas/SuggestSheet.h"
#include "Brevanto/model/DeviceModel.h"
#include "Brevanto/model/LlamaRuntime.h"
#include "Brevanto/model/ModelMemory.h"
#include "Brevanto/model/ReadingGrammar.h"
#include "Brevanto/platform/LanguageModel.h"
#include "Brevanto/rules/RuleAsk.h"
#include "Brevanto/search/Understanding.h"
#include "DriveCore/common/ByteCount.h"
#include "DriveCore/platform/CancellationToken.h"
#include "DriveCore/platform/Places.h"
#include "DriveCore/platform/Preferences.h"
#include "model/TinyModels.h"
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

// A fake /proc and cgroup tree: the room is the least of what each place leaves.
TEST(ModelMemory, TheRoomIsTheLeastThatTheSystemAndEachControlGroupLeave) {
  testing_support::TempDir dir;
  const auto write = [&](const std::string& file, const std::string& text) {
    fs::create_directories(fs::path(dir.file(file)).parent_path());
    std::ofstream(dir.file(file)) << text;
  };
  write("proc/meminfo", "MemTotal:       16000000 kB\nMemAvailable:    8000000 kB\n");
  // cgroup v2: the group's own limit less what it holds (its inactive page cache is given
  // back), and its parent's, which is lower still.
  write("proc/self/cgroup", "0::/user.slice/app.scope\n");
  write("v2/user.slice/app.scope/memory.max", "max\n");
  write("v2/user.slice/app.scope/memory.high", "3000000000\n");
  write("v2/user.slice/app.scope/memory.current", "1000000000\n");
  write("v2/user.slice/app.scope/memory.stat", "anon 600000000\ninactive_file 200000000\n");
  write("v2/user.slice/memory.max", "max\n");
  EXPECT_EQ(memoryRoom(dir.file("proc"), dir.file("v2")), 2'200'000'000u);
  write("v2/user.slice/memory.max", "1500000000\n");
  write("v2/user.slice/memory.current", "1400000000\n");
  EXPECT_EQ(memoryRoom(dir.file("proc"), dir.file("v2")), 100'000'000u);
  // Without limits the system's available memory is the room.
  write("proc/self/cgroup", "0::/\n");
  EXPECT_EQ(memoryRoom(dir.file("proc"), dir.file("v2")), 8'192'000'000u);
  // cgroup v1's memory controller; its "no limit" is a huge number.
  write("proc/self/cgroup", "5:cpu:/\n4:memory:/box/app\n0::/\n");
  write("v1/memory/box/app/memory.limit_in_bytes", "9223372036854771712\n");
  write("v1/memory/box/memory.limit_in_bytes", "300000000\n");
  write("v1/memory/box/memory.usage_in_bytes", "290000000\n");
  write("v1/memory/box/memory.stat", "inactive_file 1\ntotal_inactive_file 5000000\n");
  EXPECT_EQ(memoryRoom(dir.file("proc"), dir.file("v1")), 15'000'000u);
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

// The file changed under a running ask: `cp` truncates the file in place, then writes.
void overwrite(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream(to, std::ios::binary | std::ios::trunc) << in.rdbuf();
}

bool waitFor(const std::function<bool()>& condition, std::chrono::seconds most = 60s) {
  const auto until = std::chrono::steady_clock::now() + most;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// An answer of the talker model: the names are runs of k's.
bool fromTheTalker(const std::string& answer) { return answer.find("kkkk") != std::string::npos; }

TEST_F(RealRuntime, AFileReplacedCutOrRemovedUnderAnAskNeverCrashesAndTheNextAskReadsWhatIsThere) {
  const ReadingSchema& names = search::nameReadingSchema();
  // The change is made on the model's thread between two steps of the answer, while the
  // weights are in use.
  std::atomic<int> steps{0};
  std::function<void()> change;
  std::mutex changing;
  auto o = options();
  o.threads = [&] {
    if (++steps == 20) {
      std::lock_guard<std::mutex> held(changing);
      if (change) change();
    }
    return 1;
  };
  DeviceModel model(o);
  const auto ask = [&] { return model.respond("", "Names, please.", names, 0); };
  const auto during = [&](std::function<void()> what) {
    {
      std::lock_guard<std::mutex> held(changing);
      change = std::move(what);
    }
    steps = 0;
  };
  place(tiny_models::files().random);
  ASSERT_FALSE(fromTheTalker(ask()));

  struct Case {
    const char* what;
    std::function<void()> change;
    std::string next;  // what the next ask says; empty: it answers from the file now
  };
  const std::string file = modelFile();
  const Case cases[] = {
      {"overwritten in place with cp", [&] { overwrite(tiny_models::files().talker, file); }, ""},
      {"cut short", [&] { fs::resize_file(file, fs::file_size(file) / 2); },
       "The model file \u201c" + file + "\u201d is cut short"},
      {"removed", [&] { fs::remove(file); },
       "Put an on-device model (a GGUF file) at " + file + " first."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(file);
    place(tiny_models::files().random);
    ASSERT_FALSE(fromTheTalker(ask()));
    during(c.change);
    // The ask under way answers whole from the weights it read.
    expectWhole(ask(), names);
    during(nullptr);
    if (c.next.empty()) {
      EXPECT_TRUE(fromTheTalker(ask())) << "the next ask did not read the new file";
      continue;
    }
    try {
      ask();
      ADD_FAILURE() << "the next ask answered";
    } catch (const SuggestUnavailable& refused) {
      EXPECT_THAT(refused.why(), testing::StartsWith(c.next));
    }
    // Put right again, the file is read afresh.
    fs::remove(file);
    place(tiny_models::files().talker);
    EXPECT_TRUE(fromTheTalker(ask()));
  }

  // Cut short while its weights are being read: the load says so, and the next one reads the
  // file put right.
  fs::remove(file);
  place(tiny_models::files().random);
  std::atomic<bool> cut{false};
  auto reading = options();
  reading.reading = [&] {
    if (!cut.exchange(true)) fs::resize_file(file, fs::file_size(file) / 2);
  };
  DeviceModel loading(reading);
  try {
    loading.respond("", "Names, please.", names, 0);
    ADD_FAILURE() << "a model cut while read answered";
  } catch (const SuggestUnavailable& refused) {
    EXPECT_THAT(refused.why(), testing::StartsWith("The model file \u201c" + file + "\u201d is cut short"));
  }
  overwrite(tiny_models::files().talker, file);
  EXPECT_TRUE(fromTheTalker(loading.respond("", "Names, please.", names, 0)));
}

TEST_F(RealRuntime, AModelThatDoesNotFitInTheMemoryLeftIsRefusedWithItsNeedAndWhatIsFree) {
  place(tiny_models::files().random);
  const ModelLook look = lookAtModel(modelFile());
  ASSERT_TRUE(look.facts);
  const std::uint64_t need = memoryNeed(*look.facts);
  const std::string sentence =
      "\u201c" + modelFile() + "\u201d needs about " + drive::byteCountText(need) +
      " of memory to run, and only ";
  // Where the memory left is less than the need: a prewarm loads nothing, and the sentence says
  // the need and what is free.
  auto o = options();
  o.room = [need] { return need - 1; };
  {
    DeviceModel model(o);
    model.prewarm();
    EXPECT_FALSE(model.loaded());
    EXPECT_THAT(modelUnavailableReason(model).value_or(""), testing::StartsWith(sentence));
  }
#ifdef __SANITIZE_THREAD__
  GTEST_SKIP() << "ThreadSanitizer's own mappings need room under an address-space limit";
#endif
  // A child under an address-space limit that leaves half the model's need.
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe[0]);
    std::string said;
    std::ifstream status("/proc/self/status");
    std::uint64_t size = 0;
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmSize:", 0) == 0) size = std::stoull(line.substr(7)) * 1024;
    const rlimit limit{size + need / 2, size + need / 2};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(2);
    {
      DeviceModel model(options());
      said = modelUnavailableReason(model).value_or("available") + "\n";
      try {
        search::readRule("invoices go to Archive", model);
        said += "answered";
      } catch (const SuggestUnavailable& refused) {
        said += refused.why();
      } catch (const std::exception& error) {
        said += std::string("failed: ") + error.what();
      }
      said += "\n" + std::to_string(model.loaded());
    }
    const ssize_t written = ::write(pipe[1], said.data(), said.size());
    ::_exit(written == static_cast<ssize_t>(said.size()) ? 0 : 3);
  }
  ::close(pipe[1]);
  std::string said;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;) said.append(buffer, n);
  ::close(pipe[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << " " << said;
  std::istringstream lines(said);
  std::string reason, refused, loaded;
  std::getline(lines, reason);
  std::getline(lines, refused);
  std::getline(lines, loaded);
  EXPECT_THAT(reason, testing::StartsWith(sentence));
  EXPECT_THAT(reason, testing::EndsWith(" is free."));
  EXPECT_EQ(refused, reason);
  EXPECT_EQ(loaded, "0") << "a model too big was loaded";
}

TEST_F(RealRuntime, AStepIsCutShortAtOnceWhenItsAskStops) {
  place(tiny_models::files().random);
  auto runtime = LlamaRuntime::load(BREVANTO_LLAMA_DIR);
  auto file = runtime->open(modelFile(), {});
  AskText text;
  text.prompt = "Names, please.";
  text.grammar = readingGrammar(search::nameReadingSchema());
  text.maxBytes = answerByteBound(search::nameReadingSchema());
  std::atomic<int> asked{0};
  text.stop = [&] { return ++asked > 0; };
  auto session = file->session(text);
  EXPECT_THROW(session->step(1), RuntimeStopped);
  EXPECT_GT(asked, 0) << "the runtime never asked whether to stop";
  // A load told to stop ends too.
  EXPECT_THROW(runtime->open(modelFile(), [] { return false; }), RuntimeStopped);
}

TEST_F(RealRuntime, CancelAndTheAppsQuitEndAnAskUnderWayAtOnce) {
  place(tiny_models::files().random);
  // The answer of a summary runs to its bounds: hundreds of steps. The test acts once the
  // answer is under way, and counts the steps made after.
  std::atomic<int> steps{0};
  std::atomic<int> after{-1};
  auto o = options();
  o.idleUnload = 100ms;
  o.threads = [&] {
    ++steps;
    if (after >= 0) ++after;
    return 1;
  };
  const ReadingSchema& summary = search::summaryReadingSchema();
  const auto underWay = [&] { return steps > 30; };
  using Clock = std::chrono::steady_clock;
  const auto seconds = [](Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
  };
  {
    // Cancel: the asker's token, as the sheet's work holds it.
    DeviceModel model(o);
    auto token = std::make_shared<drive::CancellationToken>();
    auto answer = std::async(std::launch::async, [&] {
      drive::CancellationToken::Scope scope(token);
      return model.respond("", "A letter from the bank.", summary, 0);
    });
    ASSERT_TRUE(waitFor(underWay));
    const auto cancelled = Clock::now();
    after = 0;
    token->cancel();
    EXPECT_THROW(answer.get(), drive::CancelledError);
    const double took = seconds(cancelled);
    // The model's thread gave the ask up: idle, it unloads.
    ASSERT_TRUE(waitFor([&] { return !model.loaded(); }));
    std::printf("cancel: the ask ended %.3f s after, %d steps after\n", took, after.load());
    EXPECT_LT(took, 5.0);
    EXPECT_LE(after, 1) << "the ask ran on after its cancel";
    // The model goes on answering.
    after = -1;
    expectWhole(model.respond("", "Where?", search::placeReadingSchema(), 0),
                search::placeReadingSchema());
  }
  {
    // The app quits: the model stops, and an ask under way ends with it.
    steps = 0;
    DeviceModel model(o);
    auto answer = std::async(std::launch::async,
                             [&] { return model.respond("", "A letter from the bank.", summary, 0); });
    ASSERT_TRUE(waitFor(underWay));
    const auto stopped = Clock::now();
    after = 0;
    model.stop();
    EXPECT_THROW(answer.get(), SuggestUnavailable);
    const double took = seconds(stopped);
    ASSERT_TRUE(waitFor([&] { return !model.loaded(); }));
    std::printf("quit: the ask ended %.3f s after, %d steps after\n", took, after.load());
    EXPECT_LT(took, 5.0);
    EXPECT_LE(after, 1);
    EXPECT_THROW(model.respond("", "Where?", search::placeReadingSchema(), 0), SuggestUnavailable);
  }
  {
    // The sheet's Cancel ends its ask of the model, not only its answer.
    steps = 0;
    after = -1;
    DeviceModel model(o);
    const std::string letter = dir.file("Scan 3.txt");
    std::ofstream(letter) << "Invoice from Northlight Studio, due 1 May 2024.";
    std::thread worker;
    search::SuggestSheetModel::Services services;
    services.model = &model;
    services.background = [&](search::SuggestSheetModel::Work work) {
      worker = std::thread([work = std::move(work)] { work(); });
    };
    drive::Preferences preferences(dir.file("preferences.json"));
    preferences.setBool("aiWhats", true);
    preferences.setBool("aiReadText", true);
    services.preferences = &preferences;
    search::SuggestSheetModel whats(search::SuggestSheetModel::Kind::whats, letter, std::nullopt,
                                    services);
    whats.start();
    ASSERT_TRUE(whats.working());
    ASSERT_TRUE(waitFor(underWay));
    after = 0;
    whats.cancel();
    worker.join();
    EXPECT_LE(after, 1) << "the sheet's ask ran on after Cancel";
  }
}

TEST_F(RealRuntime, AnAskThatComesWhileTheModelIsFreedLoadsItAgain) {
  place(tiny_models::files().random);
  auto o = options();
  o.idleUnload = 50ms;
  std::future<std::string> late;
  DeviceModel* asked = nullptr;
  std::atomic<bool> once{false}, queued{false};
  o.unloading = [&] {
    if (once.exchange(true)) return;
    // An ask arrives while the worker frees the model; it is queued before the worker goes on.
    late = std::async(std::launch::async, [&] {
      return asked->respond("", "Where?", search::placeReadingSchema(), 0);
    });
    waitFor([&] { return asked->queued() > 0; });
    queued = true;
  };
  DeviceModel model(o);
  asked = &model;
  expectWhole(model.respond("", "Where?", search::placeReadingSchema(), 0),
              search::placeReadingSchema());
  ASSERT_TRUE(waitFor([&] { return queued.load(); }));
  expectWhole(late.get(), search::placeReadingSchema());
}

}  // namespace
}  // namespace brevanto::suggest
