// The app's on-device model: llama.cpp (loaded at run time) over a GGUF instruction model that
// the user puts at <app data>/model.gguf. Nothing is downloaded and nothing leaves the computer.
// Its availability is asked afresh on each call from a stat of the runtime and of the file and
// the loader's state, never a load. The model loads on its own thread when prewarmed or first
// asked, is shared by every ask, and is unloaded after an idle time so the tray app gives its
// memory back. Each ask gets a fresh session (its own context); asks that come together take
// turns on the model's thread a step at a time. That thread and the runtime's threads run at a
// lower priority than the app's own work, on no more threads than there are idle cores.
// Any thread may call it; one instance per model file.
#pragma once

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

#include "Brevanto/platform/LanguageModel.h"

namespace drive {
class Places;
}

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

class DeviceModel : public LanguageModel {
 public:
  struct Options {
    std::filesystem::path modelFile;
    // Where the runtime is looked for, in order (runtimeFolders of the program).
    std::vector<std::filesystem::path> runtimeFolders;
    std::chrono::steady_clock::duration idleUnload = kIdleUnload;
    // Threads for one step, asked before each; none: IdleCores.
    std::function<int()> threads;
    // Called on the model's thread as a load begins (tests hold a load there).
    std::function<void()> loading;
  };
  // The app's: the file in `places`' app folder, the runtime beside `program` or installed.
  static Options standard(const drive::Places& places, const std::filesystem::path& program);

  explicit DeviceModel(Options options);
  ~DeviceModel() override;
  DeviceModel(const DeviceModel&) = delete;
  DeviceModel& operator=(const DeviceModel&) = delete;

  ModelAvailability availability() override;
  // Loads the model on its thread, unless it cannot be used or is loaded already.
  void prewarm() override;
  // Throws SuggestUnavailable when the runtime or the file turns out unusable, or the model
  // goes away while asked; the runtime's other failures as they come.
  std::string respond(const std::string& instructions, const std::string& prompt,
                      const ReadingSchema& schema, double temperature) override;
  std::string modelPlace() const override { return options_.modelFile.string(); }

  // Whether a model is in memory now (until one being unloaded is wholly freed).
  bool loaded();
  // The answer to an ask made directly of the runtime, without the UTF-8 guard (tests show
  // what the runtime's grammar alone lets through).
  std::string respondUnguarded(const std::string& instructions, const std::string& prompt,
                               const ReadingSchema& schema, double temperature);

 private:
  struct Job;
  struct FileIdentity {
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t changed = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
  };
  enum class FileState { missing, unreadable, present };
  FileState statFile(FileIdentity& identity) const;
  bool looksLikeModel(const FileIdentity& identity);  // lock held
  std::string ask(const std::string& instructions, const std::string& prompt,
                  const ReadingSchema& schema, double temperature, bool guard);
  void startWorker();  // lock held
  void work();
  // On the worker, without the lock: the runtime and the file, or the sentence that refuses.
  std::optional<std::string> load(std::unique_lock<std::mutex>& lock);

  const Options options_;
  // Guards every member below. The worker never holds it while the runtime works.
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Job>> queue_;
  bool stopping_ = false;
  bool wantLoad_ = false;
  bool loading_ = false;
  bool working_ = false;  // the worker runs (it ends after unloading)
  bool runtimeFailed_ = false;
  std::shared_ptr<LlamaRuntime> runtime_;
  std::unique_ptr<LlamaModelFile> file_;
  bool resident_ = false;  // a model is in memory (file_, or one still being freed)
  FileIdentity loadedIdentity_;
  std::optional<FileIdentity> failedIdentity_;
  // The last file looked at for the GGUF mark, and whether it had it.
  std::optional<FileIdentity> checkedIdentity_;
  bool checkedLooksRight_ = false;
  std::chrono::steady_clock::time_point lastUse_;
  std::thread worker_;
};

}  // namespace brevanto::suggest
