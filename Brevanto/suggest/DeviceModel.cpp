#include "Brevanto/suggest/DeviceModel.h"

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <future>

#include "Brevanto/suggest/LlamaRuntime.h"
#include "Brevanto/suggest/ReadingGrammar.h"
#include "DriveCore/platform/Places.h"

namespace brevanto::suggest {

namespace fs = std::filesystem;

int modelThreads(int cores, int running) {
  const int idle = cores - std::max(running - 1, 0);
  return std::max(1, std::min({idle, cores - 1, kMostModelThreads}));
}

int modelThreadsNow() {
  cpu_set_t set;
  CPU_ZERO(&set);
  int cores = 1;
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) cores = std::max(CPU_COUNT(&set), 1);
  // The fourth field of loadavg counts the tasks runnable right now, the reader among them.
  int running = 1;
  if (FILE* file = std::fopen("/proc/loadavg", "re")) {
    double a = 0, b = 0, c = 0;
    int total = 0;
    if (std::fscanf(file, "%lf %lf %lf %d/%d", &a, &b, &c, &running, &total) != 5) running = 1;
    std::fclose(file);
  }
  return modelThreads(cores, running);
}

struct DeviceModel::Job {
  AskText text;
  std::promise<std::string> answer;
};

DeviceModel::Options DeviceModel::standard(const drive::Places& places, const fs::path& program) {
  Options options;
  options.modelFile = places.appData() / kModelFileName;
  options.runtimeFolders = runtimeFolders(program);
  return options;
}

DeviceModel::DeviceModel(Options options) : options_(std::move(options)) {}

DeviceModel::~DeviceModel() {
  std::thread worker;
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
    worker = std::move(worker_);
  }
  wake_.notify_all();
  if (worker.joinable()) worker.join();
}

DeviceModel::FileState DeviceModel::statFile(FileIdentity& identity) const {
  struct stat info {};
  if (::stat(options_.modelFile.c_str(), &info) != 0)
    return errno == ENOENT || errno == ENOTDIR ? FileState::missing : FileState::unreadable;
  if (!S_ISREG(info.st_mode)) return FileState::unreadable;
  identity.device = info.st_dev;
  identity.inode = info.st_ino;
  identity.size = static_cast<std::uint64_t>(info.st_size);
  identity.changed =
      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
  return FileState::present;
}

bool DeviceModel::looksLikeModel(const FileIdentity& identity) {
  if (checkedIdentity_ == identity) return checkedLooksRight_;
  // Only the mark at its start is read, once per version of the file.
  char mark[4] = {};
  bool right = false;
  const int fd = ::open(options_.modelFile.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    right = ::read(fd, mark, sizeof(mark)) == 4 && std::memcmp(mark, "GGUF", 4) == 0;
    ::close(fd);
  }
  checkedIdentity_ = identity;
  checkedLooksRight_ = right;
  return right;
}

ModelAvailability DeviceModel::availability() {
  std::lock_guard<std::mutex> guard(lock_);
  if (runtimeFailed_) return ModelAvailability::deviceNotEligible;
  if (!runtime_ && !findRuntime(options_.runtimeFolders))
    return ModelAvailability::deviceNotEligible;
  FileIdentity identity;
  switch (statFile(identity)) {
    case FileState::missing:
      return ModelAvailability::notEnabled;
    case FileState::unreadable:
      return ModelAvailability::other;
    case FileState::present:
      break;
  }
  if (loading_) return ModelAvailability::modelNotReady;
  if (failedIdentity_ == identity) return ModelAvailability::other;
  if (file_ && loadedIdentity_ == identity) return ModelAvailability::available;
  return looksLikeModel(identity) ? ModelAvailability::available : ModelAvailability::other;
}

void DeviceModel::prewarm() {
  if (availability() != ModelAvailability::available) return;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (stopping_) return;
    wantLoad_ = true;
    startWorker();
  }
  wake_.notify_all();
}

bool DeviceModel::loaded() {
  std::lock_guard<std::mutex> guard(lock_);
  return resident_;
}

std::string DeviceModel::respond(const std::string& instructions, const std::string& prompt,
                                 const ReadingSchema& schema, double temperature) {
  return ask(instructions, prompt, schema, temperature, true);
}

std::string DeviceModel::respondUnguarded(const std::string& instructions,
                                          const std::string& prompt, const ReadingSchema& schema,
                                          double temperature) {
  return ask(instructions, prompt, schema, temperature, false);
}

std::string DeviceModel::ask(const std::string& instructions, const std::string& prompt,
                             const ReadingSchema& schema, double temperature, bool guard) {
  auto job = std::make_shared<Job>();
  job->text.instructions = instructions;
  job->text.prompt = prompt.empty() ? schemaText(schema) : prompt + "\n\n" + schemaText(schema);
  job->text.grammar = readingGrammar(schema);
  job->text.temperature = temperature;
  job->text.maxBytes = answerByteBound(schema);
  job->text.guardUtf8 = guard;
  std::future<std::string> answer = job->answer.get_future();
  {
    std::lock_guard<std::mutex> held(lock_);
    if (stopping_) throw SuggestUnavailable(*unavailableSentence(ModelAvailability::other));
    queue_.push_back(job);
    startWorker();
  }
  wake_.notify_all();
  return answer.get();
}

void DeviceModel::startWorker() {
  if (working_) return;
  // A worker that ended after unloading has nothing left to do but return.
  if (worker_.joinable()) worker_.join();
  working_ = true;
  worker_ = std::thread([this] { work(); });
}

std::optional<std::string> DeviceModel::load(std::unique_lock<std::mutex>& lock) {
  FileIdentity identity;
  const FileState state = statFile(identity);
  loading_ = true;
  lock.unlock();
  if (options_.loading) options_.loading();
  std::optional<std::string> refused;
  std::unique_ptr<LlamaModelFile> file;
  bool runtimeFailed = false;
  bool fileFailed = false;
  std::shared_ptr<LlamaRuntime> runtime;
  {
    std::lock_guard<std::mutex> guard(lock_);
    runtime = runtime_;
  }
  try {
    if (!runtime) {
      const auto folder = findRuntime(options_.runtimeFolders);
      if (!folder) throw RuntimeUnusable("no runtime");
      runtime = LlamaRuntime::load(*folder);
    }
    if (state == FileState::missing) {
      refused = unavailableSentence(ModelAvailability::notEnabled, modelPlace());
    } else if (state == FileState::unreadable) {
      refused = unavailableSentence(ModelAvailability::other);
    } else {
      file = runtime->open(options_.modelFile);
    }
  } catch (const RuntimeUnusable&) {
    runtimeFailed = true;
    refused = unavailableSentence(ModelAvailability::deviceNotEligible);
  } catch (const ModelUnusable&) {
    fileFailed = true;
    refused = unavailableSentence(ModelAvailability::other);
  } catch (const std::exception&) {
    fileFailed = true;
    refused = unavailableSentence(ModelAvailability::other);
  }
  lock.lock();
  loading_ = false;
  runtime_ = runtime;
  if (runtimeFailed) runtimeFailed_ = true;
  if (fileFailed) failedIdentity_ = identity;
  if (file) {
    resident_ = true;
    file_ = std::move(file);
    loadedIdentity_ = identity;
    failedIdentity_.reset();
  }
  return refused;
}

void DeviceModel::work() {
  pthread_setname_np(pthread_self(), "brevanto-model");
  // The runtime's threads are made by this one and inherit its niceness.
  const auto self = static_cast<id_t>(::syscall(SYS_gettid));
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, self);
  if (errno == 0) ::setpriority(PRIO_PROCESS, self, std::min(nice + kModelNice, 19));
  struct Active {
    std::shared_ptr<Job> job;
    std::unique_ptr<LlamaSession> session;
  };
  std::vector<Active> active;
  std::unique_lock<std::mutex> lock(lock_);
  while (!stopping_) {
    if (active.empty() && queue_.empty() && !wantLoad_) {
      if (!file_) break;
      const auto until = lastUse_ + options_.idleUnload;
      wake_.wait_until(lock, until, [this] { return stopping_ || !queue_.empty() || wantLoad_; });
      if (stopping_) break;
      if (queue_.empty() && !wantLoad_ && std::chrono::steady_clock::now() >= until) {
        std::unique_ptr<LlamaModelFile> unloaded = std::move(file_);
        lock.unlock();
        unloaded.reset();
        // The runtime's buffers went back to the allocator; give the pages to the system.
        ::malloc_trim(0);
        lock.lock();
        resident_ = file_ != nullptr;
        break;
      }
      continue;
    }
    if (active.empty()) {
      // Between asks a changed file is loaded afresh.
      FileIdentity identity;
      if (file_ && (statFile(identity) != FileState::present || !(identity == loadedIdentity_))) {
        std::unique_ptr<LlamaModelFile> old = std::move(file_);
        lock.unlock();
        old.reset();
        lock.lock();
        resident_ = file_ != nullptr;
        continue;
      }
      if (!file_) {
        if (auto refused = load(lock)) {
          wantLoad_ = false;
          for (auto& job : queue_)
            job->answer.set_exception(std::make_exception_ptr(SuggestUnavailable(*refused)));
          queue_.clear();
          lastUse_ = std::chrono::steady_clock::now();
          continue;
        }
        if (stopping_) break;
      }
    }
    wantLoad_ = false;
    std::vector<std::shared_ptr<Job>> arrived(queue_.begin(), queue_.end());
    queue_.clear();
    LlamaModelFile* file = file_.get();
    lock.unlock();
    const int threads = options_.threads ? options_.threads() : modelThreadsNow();
    for (auto& job : arrived) {
      try {
        active.push_back({job, file->session(job->text, threads)});
      } catch (...) {
        job->answer.set_exception(std::current_exception());
      }
    }
    // One step of each ask in turn, so that a short ask is not kept behind a long one.
    for (auto it = active.begin(); it != active.end();) {
      try {
        if (it->session->step()) {
          it->job->answer.set_value(it->session->answer());
          it = active.erase(it);
          continue;
        }
      } catch (...) {
        it->job->answer.set_exception(std::current_exception());
        it = active.erase(it);
        continue;
      }
      ++it;
    }
    lock.lock();
    lastUse_ = std::chrono::steady_clock::now();
  }
  // Stopping: what is still asked is refused; the model goes with the worker.
  for (auto& job : queue_)
    job->answer.set_exception(std::make_exception_ptr(
        SuggestUnavailable(*unavailableSentence(ModelAvailability::other))));
  queue_.clear();
  std::vector<Active> ending = std::move(active);
  std::unique_ptr<LlamaModelFile> file = stopping_ ? std::move(file_) : nullptr;
  working_ = false;
  lock.unlock();
  for (auto& a : ending)
    a.job->answer.set_exception(std::make_exception_ptr(
        SuggestUnavailable(*unavailableSentence(ModelAvailability::other))));
  ending.clear();
  file.reset();
}

}  // namespace brevanto::suggest
