// The on-device model in a real model's shape and size: random weights in the layout of a
// 0.5-billion-parameter instruction model (Q4_0, a vocabulary of 151,936 tokens), written by
// this program, run by the real runtime through the app's own asks. Prints the load time, each
// ask's answer time and memory, and the memory after the idle unload against the memory before
// the first load (the app promises within 10%). Never run as a test.
//
//   taskset -c 2,3 build-release/bench/bench_on_device_model [idle seconds (5)] [asks (all)]
//
// The weights are random, so every string of an answer runs to its length bound: the times are
// an upper bound for a real model of this size, which stops its strings sooner.
#include <malloc.h>
#include <sched.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "Brevanto/ideas/SuggestAsks.h"
#include "Brevanto/model/DeviceModel.h"
#include "Brevanto/model/ModelFile.h"
#include "Brevanto/model/ModelMemory.h"
#include "Brevanto/rules/RuleAsk.h"
#include "Brevanto/search/Understanding.h"
#include "support/GgufWriter.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Resident and peak resident memory in MiB, from the kernel's own count.
std::pair<double, double> memory() {
  std::ifstream status("/proc/self/status");
  std::string line;
  double rss = 0, peak = 0;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) rss = std::stod(line.substr(6)) / 1024;
    if (line.rfind("VmHWM:", 0) == 0) peak = std::stod(line.substr(6)) / 1024;
  }
  return {rss, peak};
}

// Anonymous and file-backed resident memory in MiB.
std::pair<double, double> kinds() {
  std::ifstream status("/proc/self/status");
  std::string line;
  double anon = 0, file = 0;
  while (std::getline(status, line)) {
    if (line.rfind("RssAnon:", 0) == 0) anon = std::stod(line.substr(8)) / 1024;
    if (line.rfind("RssFile:", 0) == 0) file = std::stod(line.substr(8)) / 1024;
  }
  return {anon, file};
}

// Gathers what an ask tells the model, then refuses: the asks' own work, without a model.
class RefusingModel : public brevanto::LanguageModel {
 public:
  brevanto::ModelAvailability availability() override {
    return brevanto::ModelAvailability::available;
  }
  void prewarm() override {}
  std::string respond(const std::string&, const std::string&, const brevanto::ReadingSchema&,
                      double) override {
    throw brevanto::SuggestUnavailable("no model");
  }
};

void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int idleSeconds = argc > 1 ? std::atoi(argv[1]) : 5;
  const std::size_t most = argc > 2 ? static_cast<std::size_t>(std::atoi(argv[2])) : 100;
  char pattern[] = "/var/tmp/brevanto-model-bench-XXXXXX";
  const char* made = ::mkdtemp(pattern);
  if (made == nullptr) return 1;
  const fs::path work(made);
  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(0, sizeof(set), &set);
  std::printf("cores: %d\n", CPU_COUNT(&set));

  const std::string letter =
      "Northlight Studio, 14 Harbour Road, Leith. Invoice 2024-117 for Ann Hale. Design of the "
      "spring catalogue, 32 pages, and three rounds of changes: 1,840.00 GBP. Payment due by 1 "
      "May 2024 to the account below. Thank you for your custom.";
  testing_support::GgufShape shape;
  shape.embedding = 896;
  shape.layers = 24;
  shape.heads = 14;
  shape.kvHeads = 2;
  shape.feedForward = 4864;
  shape.context = 32768;
  shape.q4 = true;
  shape.vocabulary = 151936;
  shape.words = testing_support::wordsOf(
      {brevanto::search::kFileNameInstructions, brevanto::search::kFolderNameInstructions,
       brevanto::search::kTidyInstructions, brevanto::search::kRuleInstructions,
       brevanto::search::kSummaryInstructions, brevanto::search::kPlaceInstructions, letter});
  const fs::path file = work / "model.gguf";
  auto start = Clock::now();
  testing_support::writeGguf(file, shape);
  std::printf("model written: %.0f MB in %.1f s\n", fs::file_size(file) / 1e6, seconds(start));
  // What the app weighs against the memory left before it loads the model, beside the peak
  // each ask reaches below.
  const auto look = brevanto::suggest::lookAtModel(file);
  if (look.facts)
    std::printf("need weighed before a load: %.0f MB\n",
                brevanto::suggest::memoryNeed(*look.facts) / 1048576.0);

  // What the asks read: a letter, a folder of loose files.
  const fs::path folder = work / "Loose";
  fs::create_directories(folder / "Taxes");
  std::ofstream(folder / "Scan 3.txt") << letter;
  for (int i = 1; i <= 12; ++i)
    std::ofstream(folder / ("invoice northlight " + std::to_string(i) + ".pdf")) << "x";
  for (int i = 1; i <= 4; ++i)
    std::ofstream(folder / ("IMG_20" + std::to_string(i) + " lisbon trip.jpg")) << "x";
  const std::string scan = (folder / "Scan 3.txt").string();

  const brevanto::search::SuggestReaders readers;
  const auto calendar = drive::Calendar::current();
  struct Ask {
    const char* name;
    std::function<std::string(brevanto::LanguageModel&)> run;
  };
  const std::vector<Ask> asks = {
      {"names for a file",
       [&](brevanto::LanguageModel& model) {
         return std::to_string(
                    brevanto::search::suggestFileNames(scan, true, model, readers).size()) +
                " names";
       }},
      {"names for a folder",
       [&](brevanto::LanguageModel& model) {
         return std::to_string(
                    brevanto::search::suggestFolderNames(folder.string(), model).size()) +
                " names";
       }},
      {"summary",
       [&](brevanto::LanguageModel& model) {
         return brevanto::search::sumUp(scan, model, readers) ? "a summary" : "none";
       }},
      {"rule sentence",
       [&](brevanto::LanguageModel& model) {
         return brevanto::search::readRule("invoices older than a month go to Archive/Invoices",
                                           model)
             .to;
       }},
      {"tidy plan",
       [&](brevanto::LanguageModel& model) {
         return std::to_string(
                    brevanto::search::suggestTidy(folder.string(), model).groups.size()) +
                " groups";
       }},
      {"place of a drop",
       [&](brevanto::LanguageModel& model) {
         return brevanto::search::choosePlace(scan, {"Invoices", "Photos", "Taxes", "Work"}, false,
                                              model, readers)
             .value_or("none");
       }},
      {"search sentence",
       [&](brevanto::LanguageModel& model) {
         const auto now = std::chrono::system_clock::now();
         brevanto::search::Understanding::read(
             "big videos from last summer", drive::SearchQuery::parse("big videos", now, calendar),
             now, model, calendar);
         return std::string("read");
       }},
  };
  // The baseline is taken once the asks' own work (reading the file, the folder) has run
  // without a model, so that what stays after the unload is the model's alone.
  {
    RefusingModel refusing;
    for (const Ask& ask : asks) {
      try {
        ask.run(refusing);
      } catch (const std::exception&) {
      }
    }
  }
  malloc_trim(0);
  const double baseline = memory().first;
  brevanto::suggest::DeviceModel::Options options;
  options.modelFile = file;
  options.runtimeFolders = {BREVANTO_LLAMA_DIR};
  options.idleUnload = std::chrono::seconds(idleSeconds);
  brevanto::suggest::DeviceModel model(options);
  resetPeak();
  start = Clock::now();
  model.prewarm();
  while (!model.loaded()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const double loadTime = seconds(start);
  const auto [loadedRss, loadPeak] = memory();
  // Read into the app's own memory, the weights count as anonymous memory, not as the page
  // cache's.
  const auto [loadedAnon, loadedFile] = kinds();
  std::printf(
      "baseline RSS %.0f MB; load %.2f s, RSS %.0f MB (%.0f MB anonymous, %.0f MB of files; "
      "peak %.0f MB)\n\n",
      baseline, loadTime, loadedRss, loadedAnon, loadedFile, loadPeak);

  std::printf(
      "| ask | first answer (s) | RSS (MB) | peak RSS (MB) | answer |\n|---|---|---|---|---|\n");
  for (std::size_t i = 0; i < asks.size() && i < most; ++i) {
    const Ask& ask = asks[i];
    resetPeak();
    start = Clock::now();
    std::string said;
    try {
      said = ask.run(model);
    } catch (const std::exception& error) {
      said = std::string("failed: ") + error.what();
    }
    const double took = seconds(start);
    const auto [rss, peak] = memory();
    std::printf("| %s | %.2f | %.0f | %.0f | %s |\n", ask.name, took, rss, peak, said.c_str());
  }
  // A second ask of a kind finds the start of its prompt (the template and the instructions)
  // already read.
  if (most >= asks.size()) {
    resetPeak();
    start = Clock::now();
    const std::string said = asks[0].run(model);
    std::printf("| %s, again | %.2f | %.0f | %.0f | %s |\n", asks[0].name, seconds(start),
                memory().first, memory().second, said.c_str());
  }
  start = Clock::now();
  while (model.loaded()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto [anon, mapped] = kinds();
  const double after = memory().first;
  // The app's promise: within 10% of what it held before the model was first loaded.
  std::printf(
      "\nunloaded %.1f s after the last ask; RSS %.0f MB (%.0f MB anonymous, %.0f MB of "
      "files), %+.0f%% against the %.0f MB before the first load (%s)\n",
      seconds(start), after, anon, mapped, (after - baseline) * 100 / baseline, baseline,
      after <= baseline * 1.10 ? "within 10%" : "over 10%");
  fs::remove_all(work);
  return 0;
}
