/*
 * Answers asks to a local model on one worker thread and settles how many cores that thread may
 * use. An ask is packed into a Job, put in queue_ and waited for through a future; work() loads
 * the file when needed, opens a session for each job, steps them in turn and fulfils the promises.
 * startWorker() starts the thread on demand, and it ends once it is idle with no model in memory.
 * lock_ guards the state both sides share and is released around loading, stepping and freeing.
 * IdleCores compares two looks at the system's counters to pick the thread count, unless the
 * options bring their own.
 */
#include "Brevanto/suggest/DeviceModel.h"

#include <dirent.h>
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
#include <string_view>

#include "Brevanto/suggest/LlamaRuntime.h"
#include "Brevanto/suggest/ReadingGrammar.h"
#include "DriveCore/platform/Places.h"

namespace brevanto::suggest {

namespace fs = std::filesystem;

int modelThreads(int cores, int others) {
  // 8 cores with 3 others leave 5, cut to 4; 4 cores with 3 others leave 1; 2 cores with 5 others
  // leave -3, raised to 1.
  return std::max(1, std::min(cores - std::max(others, 0), kMostModelThreads));
}

double othersCores(int cores, std::uint64_t busy, std::uint64_t all, std::uint64_t model) {
  if (all == 0 || cores <= 0) return 0;
  // The counts are read at slightly different moments, so the model's share can exceed `busy`; a
  // plain unsigned subtraction would then wrap to a huge number. With 8 cores, 600 busy of 800 and
  // 200 of them the model's, 400 remain, which is 4 cores.
  const std::uint64_t others = busy > model ? busy - model : 0;
  return static_cast<double>(others) * cores / static_cast<double>(all);
}

// last_ is declared before threads_ and so is filled first, which the second initialiser relies
// on. With no earlier look to compare to, the first answer assumes that nobody else is busy.
IdleCores::IdleCores() : last_(look()), threads_(modelThreads(last_.cores, 0)) {}

IdleCores::Look IdleCores::look() {
  Look out;
  out.at = std::chrono::steady_clock::now();
  cpu_set_t set;
  CPU_ZERO(&set);
  const bool known = ::sched_getaffinity(0, sizeof(set), &set) == 0;
  out.cores = known ? std::max(CPU_COUNT(&set), 1) : 1;
  // "cpuN user nice system idle iowait irq softirq steal ...": idle and iowait are free time.
  if (FILE* stat = std::fopen("/proc/stat", "re")) {
    char line[512];
    while (std::fgets(line, sizeof(line), stat) != nullptr) {
      int cpu = -1;
      unsigned long long f[8] = {};
      if (std::sscanf(line, "cpu%d %llu %llu %llu %llu %llu %llu %llu %llu", &cpu, &f[0], &f[1],
                      &f[2], &f[3], &f[4], &f[5], &f[6], &f[7]) != 9)
        continue;
      if (cpu < 0 || (known && (cpu >= CPU_SETSIZE || !CPU_ISSET(cpu, &set)))) continue;
      std::uint64_t all = 0;
      for (const auto v : f) all += v;
      out.all += all;
      out.busy += all - f[3] - f[4];
    }
    std::fclose(stat);
  }
  // "pid (name) state ... utime stime" (fields 14 and 15); a name may hold ")".
  const auto times = [](const std::string& path, bool* model, std::uint64_t* time) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[512];
    const ssize_t n = ::read(fd, text, sizeof(text) - 1);
    ::close(fd);
    if (n <= 0) return false;
    text[n] = '\0';
    const char* open = std::strchr(text, '(');
    const char* close = std::strrchr(text, ')');
    if (open == nullptr || close == nullptr) return false;
    unsigned long long user = 0, system = 0;
    if (std::sscanf(close + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user,
                    &system) != 2)
      return false;
    *time = user + system;
    if (model != nullptr)
      *model = std::string_view(open + 1, static_cast<std::size_t>(close - open - 1)) ==
               kModelThreadName;
    return true;
  };
  times("/proc/self/stat", nullptr, &out.process);
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(tasks)) {
      if (entry->d_name[0] == '.') continue;
      bool model = false;
      std::uint64_t time = 0;
      if (times(std::string("/proc/self/task/") + entry->d_name + "/stat", &model, &time) && !model)
        out.app.emplace_back(std::atoi(entry->d_name), time);
    }
    ::closedir(tasks);
  }
  // threads() searches the earlier look by thread id with lower_bound, which needs this order.
  std::sort(out.app.begin(), out.app.end());
  return out;
}

int IdleCores::threads() {
  if (std::chrono::steady_clock::now() - last_.at < kLookEvery) return threads_;
  Look now = look();
  // An app thread seen before counts its time since; one new in this time counts all of it.
  std::uint64_t app = 0;
  for (const auto& [tid, time] : now.app) {
    const auto before =
        std::lower_bound(last_.app.begin(), last_.app.end(), std::pair<int, std::uint64_t>{tid, 0});
    const std::uint64_t since =
        before != last_.app.end() && before->first == tid ? before->second : 0;
    app += time > since ? time - since : 0;
  }
  const std::uint64_t process = now.process > last_.process ? now.process - last_.process : 0;
  // What the app's threads did not run was run by the model's, those already ended included. The
  // process total is read before the threads' times, so the app's sum can come out larger, which
  // gives 0.
  const std::uint64_t model = process > app ? process - app : 0;
  const double others = othersCores(now.cores, now.busy > last_.busy ? now.busy - last_.busy : 0,
                                    now.all > last_.all ? now.all - last_.all : 0, model);
  threads_ = modelThreads(now.cores, static_cast<int>(std::lround(others)));
  last_ = std::move(now);
  return threads_;
}

// Shared by the waiting caller and the worker. As ask() holds its own reference while it waits, a
// job the worker merely dropped would not break the promise but leave the caller waiting for good,
// so each path in work() that lets go of a job first sets a value or an exception.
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
    // Taken out under the lock but joined after it: the worker needs lock_ to see stopping_ and to
    // finish, so joining while holding it would hang. A step under way is finished first.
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
  // Such a file is refused until it changes, as a new size or time gives it another identity.
  // ask() does not look here, so a direct ask still tries the file again.
  if (failedIdentity_ == identity) return ModelAvailability::other;
  if (file_ && loadedIdentity_ == identity) return ModelAvailability::available;
  return looksLikeModel(identity) ? ModelAvailability::available : ModelAvailability::other;
}

void DeviceModel::prewarm() {
  // Called before the guard below, because availability() takes lock_ itself and one thread must
  // not lock a std::mutex twice. With the model already in memory and unchanged, wantLoad_ only
  // wakes the worker, which renews lastUse_ and so the idle time.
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

// Blocks the caller until the worker settles the promise, so it must not be called on the worker's
// own thread. An exception set there is rethrown here by get().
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
  // With working_ false, the old worker has released lock_ for the last time, so the join below
  // cannot wait on a lock that this caller holds.
  if (working_) return;
  // A worker that ended after unloading has nothing left to do but return.
  if (worker_.joinable()) worker_.join();
  working_ = true;
  worker_ = std::thread([this] { work(); });
}

// Enters and returns with the lock held, but lets go of it while reading the files, so that
// availability() can report modelNotReady meanwhile.
std::optional<std::string> DeviceModel::load(std::unique_lock<std::mutex>& lock) {
  FileIdentity identity;
  // The identity is taken before the file is opened. If the file is swapped during the load, the
  // recorded identity is the older one, and work() later sees the difference and loads again.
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
  // Comes before this worker makes any runtime thread, since threads take the name of the one that
  // makes them and look() tells the model's threads by it. Linux allows 15 characters; this name
  // has 14.
  pthread_setname_np(pthread_self(), kModelThreadName);
  // The runtime's threads are made by this one and inherit its niceness.
  const auto self = static_cast<id_t>(::syscall(SYS_gettid));
  // getpriority can rightly return -1, so only errno tells a failure. Given a thread id, Linux
  // changes that thread alone: from 0 to 10, or from 12 to 19, the cap.
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, self);
  if (errno == 0) ::setpriority(PRIO_PROCESS, self, std::min(nice + kModelNice, 19));
  struct Active {
    std::shared_ptr<Job> job;
    std::unique_ptr<LlamaSession> session;
  };
  std::vector<Active> active;
  IdleCores idle;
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
      // Looked at only while no session is active, as sessions are opened from file_. A file that
      // has vanished is unloaded too, and load() then words the refusal.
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
    // Stays valid without the lock, because only this thread replaces file_.
    LlamaModelFile* file = file_.get();
    lock.unlock();
    for (auto& job : arrived) {
      try {
        active.push_back({job, file->session(job->text)});
      } catch (...) {
        job->answer.set_exception(std::current_exception());
      }
    }
    // One step of each ask in turn, so that a short ask is not kept behind a long one; the
    // cores are counted afresh as the asks go, so the model gives way as the app gets busy.
    const int threads = options_.threads ? options_.threads() : idle.threads();
    for (auto it = active.begin(); it != active.end();) {
      try {
        // Of two asks that arrive together and need 3 and 50 steps, the short one is answered in
        // the third round. An error ends its own ask and leaves the others running.
        if (it->session->step(threads)) {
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
    // Taken between rounds, which is when new asks join and stopping_ is noticed.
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
  // From here startWorker() may join this thread while holding lock_, so once the lock is released
  // nothing below may take it again.
  working_ = false;
  lock.unlock();
  for (auto& a : ending)
    a.job->answer.set_exception(std::make_exception_ptr(
        SuggestUnavailable(*unavailableSentence(ModelAvailability::other))));
  // Sessions go before the model file they were opened from.
  ending.clear();
  file.reset();
}

}  // namespace brevanto::suggest
