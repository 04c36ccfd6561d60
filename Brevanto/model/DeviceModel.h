// The app's on-device model: llama.cpp (loaded at run time) over a GGUF instruction model that
// the user puts at <app data>/model.gguf or chooses in Settings. Nothing is downloaded and
// nothing leaves the computer. Its availability is asked afresh on each call from a stat of the
// runtime and of the file, the file's header (read again only when the file changed), the
// memory the process may still take and the loader's state, never a load; each cause that
// refuses the file has its sentence, naming it. The model loads on its own thread when
// prewarmed or first asked, into memory of its own (the file is closed once read, so a file
// replaced, cut or inside the drive is never held), is shared by every ask, and is unloaded
// after an idle time so the tray app gives its memory back; an ask meanwhile loads it again.
// Each ask gets a fresh session (its own context); asks that come together take turns on the
// model's thread a step at a time, and one ends at once when its caller's cancellation token is
// cancelled or the model stops (the runtime's step is cut short, not waited for). That thread
// and the runtime's threads run at a lower priority than the app's own work, on no more
// threads than there are idle cores. Any thread may call it; one instance per app.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "Brevanto/model/ModelFile.h"
#include "Brevanto/platform/LanguageModel.h"

namespace drive {
class Places;
class Preferences;
}  // namespace drive

namespace brevanto::suggest {

class LlamaRuntime;
class LlamaModelFile;

// The model file's name in the app's data folder.
inline constexpr const char* kModelFileName = "model.gguf";
// How long the model stays in memory after its last ask.
inline constexpr std::chrono::minutes kIdleUnload{3};
// The model's threads are this much nicer than the app's (at most 19).
inline constexpr int kModelNice = 10;

// The most threads the model takes: past a few, a model of the size that fits a tray app gains
// little (memory bandwidth bounds it) and the runtime's threads spin for each other.
inline constexpr int kMostModelThreads = 4;
// Threads for the model on `cores` usable cores while `others` tasks that are not the model's
// are runnable: the idle cores, at most kMostModelThreads and at least 1. More threads than
// idle cores make the runtime's spinning threads wait on each other many times over; the
// model's lower priority leaves the cores to the app's own work when it wakes.
int modelThreads(int cores, int others);
// Cores that other work takes, from the system's counts over a time: `busy` and `all` of the
// process's cores (in the same unit), `model` what the model's own threads ran of `busy`.
double othersCores(int cores, std::uint64_t busy, std::uint64_t all, std::uint64_t model);

// What other work leaves of this process's cores (its CPU affinity), from the system's
// per-core counts since the last look, less what the model's own threads ran. Counting
// runnable tasks instead would see every core of the machine and the model's own threads.
class IdleCores {
 public:
  IdleCores();  // the first look
  // Threads for the model now: modelThreads of the cores others left idle since the last
  // look. Looks again once kLookEvery has passed, and gives the last answer in between.
  int threads();
  static constexpr std::chrono::milliseconds kLookEvery{250};

 private:
  struct Look {
    std::chrono::steady_clock::time_point at;
    int cores = 1;
    std::uint64_t busy = 0, all = 0;
    std::uint64_t process = 0;  // this process's time, ended threads included
    // This process's threads that are not the model's, and their time. The runtime's threads
    // may last one step, so the model's time is the process's less these.
    std::vector<std::pair<int, std::uint64_t>> app;
  };
  static Look look();
  Look last_;
  int threads_;
};
// The model's threads are named this; the runtime's threads inherit the name.
inline constexpr const char* kModelThreadName = "brevanto-model";

// The key in the app's preferences of the model file the person chose (a path).
inline constexpr const char* kModelFileKey = "modelFile";

class DeviceModel : public LanguageModel {
 public:
  struct Options {
    // Where the app looks for the model when none was chosen.
    std::filesystem::path modelFile;
    // The file the person chose, asked afresh whenever the file is looked at; none or empty:
    // modelFile.
    std::function<std::optional<std::filesystem::path>()> chosenFile;
    // Where the runtime is looked for, in order (runtimeFolders of the program).
    std::vector<std::filesystem::path> runtimeFolders;
    std::chrono::steady_clock::duration idleUnload = kIdleUnload;
    // Threads for one step, asked before each; none: IdleCores.
    std::function<int()> threads;
    // Called on the model's thread as a load begins (tests hold a load there).
    std::function<void()> loading;
    // Called on the model's thread as each of the weights is read (tests change the file).
    std::function<void()> reading;
    // Called on the model's thread once an idle model was freed (tests ask meanwhile).
    std::function<void()> unloading;
    // The memory this process may still take; none: memoryRoom().
    std::function<std::uint64_t()> room;
  };
  // The app's: the file chosen in `preferences` (none: never), else the one in `places`' app
  // folder; the runtime beside `program` or installed.
  static Options standard(const drive::Places& places, const std::filesystem::path& program,
                          const drive::Preferences* preferences = nullptr);

  explicit DeviceModel(Options options);
  ~DeviceModel() override;
  DeviceModel(const DeviceModel&) = delete;
  DeviceModel& operator=(const DeviceModel&) = delete;

  ModelAvailability availability() override;
  std::optional<std::string> unavailableReason() override;
  // Loads the model on its thread, unless it cannot be used or is loaded already.
  void prewarm() override;
  // Throws SuggestUnavailable with the sentence that refuses the file, or when the model
  // stops; drive::CancelledError when the calling thread's cancellation token (a Scope's) is
  // cancelled, at once, the generation ended; the runtime's other failures as they come.
  std::string respond(const std::string& instructions, const std::string& prompt,
                      const ReadingSchema& schema, double temperature) override;
  // The file in use: the one chosen, else the app's place.
  std::string modelPlace() const override;
  std::optional<ModelFacts> facts() override;
  int listen(std::function<void()> changed) override;
  void stopListening(int token) override;
  void stop() override;

  // Whether a model is in memory now (until one being unloaded is wholly freed).
  bool loaded();
  // Asks that wait for the model's thread to take them up.
  std::size_t queued();
  // The answer to an ask made directly of the runtime, without the UTF-8 guard (tests show
  // what the runtime's grammar alone lets through).
  std::string respondUnguarded(const std::string& instructions, const std::string& prompt,
                               const ReadingSchema& schema, double temperature);

 private:
  struct Job;
  struct Verdict {
    ModelAvailability availability = ModelAvailability::available;
    std::string sentence;  // empty when available
  };
  // A load the runtime refused, for that version of that file.
  struct Refusal {
    std::filesystem::path file;
    FileIdentity identity;
    std::string sentence;
  };
  std::filesystem::path currentFile() const;
  bool defaultPlace(const std::filesystem::path& file) const;
  // The file as it is now; its header is read again only when it changed. Lock held.
  const ModelLook& look(const std::filesystem::path& file);
  // Whether the model can be used now, and why not. Lock held.
  Verdict judge();
  std::string ask(const std::string& instructions, const std::string& prompt,
                  const ReadingSchema& schema, double temperature, bool guard);
  void startWorker();  // lock held
  void work();
  // On the worker: the runtime and the file, or the sentence that refuses them. Called and
  // returns with the lock held; lets go of it while the runtime reads.
  std::optional<std::string> load(std::unique_lock<std::mutex>& lock);
  // Frees the model in memory, without the lock; `resting`: the runtime's code pages too.
  void unload(std::unique_lock<std::mutex>& lock, bool resting);
  void tell();  // the listeners, without the lock

  const Options options_;
  // Guards every member below. The worker never holds it while the runtime works.
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Job>> queue_;
  // Read by the runtime's threads while a step computes.
  std::atomic<bool> stopping_{false};
  bool wantLoad_ = false;
  bool loading_ = false;
  bool working_ = false;  // the worker runs (it ends after unloading)
  bool runtimeFailed_ = false;
  std::shared_ptr<LlamaRuntime> runtime_;
  std::unique_ptr<LlamaModelFile> file_;
  bool resident_ = false;  // a model is in memory (file_, or one still being freed)
  std::filesystem::path loadedFile_;
  FileIdentity loadedIdentity_;
  std::uint64_t loadedBytes_ = 0;
  std::optional<Refusal> refused_;
  ModelLook seen_;  // the last look at a file that is there
  std::chrono::steady_clock::time_point lastUse_;
  std::thread worker_;
  // The listeners and their calls: held while they are told, so that one taken away is never
  // told after.
  std::mutex listeners_;
  std::vector<std::pair<int, std::function<void()>>> listening_;
  int nextListener_ = 0;
};

}  // namespace brevanto::suggest
