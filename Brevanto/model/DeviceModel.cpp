#include "Brevanto/model/DeviceModel.h"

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

#include "Brevanto/model/LlamaRuntime.h"
#include "Brevanto/model/ModelMemory.h"
#include "Brevanto/model/ReadingGrammar.h"
#include "DriveCore/platform/CancellationToken.h"
#include "DriveCore/platform/Places.h"
#include "DriveCore/platform/Preferences.h"

namespace brevanto::suggest {

namespace fs = std::filesystem;

int modelThreads(int cores, int others) {
  return std::max(1, std::min(cores - std::max(others, 0), kMostModelThreads));
}

double othersCores(int cores, std::uint64_t busy, std::uint64_t all, std::uint64_t model) {
  if (all == 0 || cores <= 0) return 0;
  const std::uint64_t others = busy > model ? busy - model : 0;
  return static_cast<double>(others) * cores / static_cast<double>(all);
}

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
  const std::uint64_t model = process > app ? process - app : 0;
  const double others = othersCores(now.cores, now.busy > last_.busy ? now.busy - last_.busy : 0,
                                    now.all > last_.all ? now.all - last_.all : 0, model);
  threads_ = modelThreads(now.cores, static_cast<int>(std::lround(others)));
  last_ = std::move(now);
  return threads_;
}

struct DeviceModel::Job {
  AskText text;
  std::promise<std::string> answer;
  std::shared_ptr<drive::CancellationToken> cancel;  // the asker's; may be none
  std::atomic<bool> gone{false};                     // the asker stopped waiting

  bool ended() const { return gone || (cancel && cancel->isCancelled()); }
};

namespace {

// What an ask under way is told when the model stops (the app quits).
std::string stoppedSentence() { return *unavailableSentence(ModelAvailability::other); }

// How often a waiting asker looks at its cancellation token.
constexpr std::chrono::milliseconds kCancelLook{50};

// "unknown model architecture: 'x'" names the architecture the runtime does not run.
std::optional<std::string> unknownArchitecture(const std::string& reason) {
  constexpr std::string_view mark = "unknown model architecture: '";
  const auto at = reason.find(mark);
  if (at == std::string::npos) return std::nullopt;
  const auto from = at + mark.size();
  const auto end = reason.find('\'', from);
  return reason.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

}  // namespace

DeviceModel::Options DeviceModel::standard(const drive::Places& places, const fs::path& program,
                                           const drive::Preferences* preferences) {
  Options options;
  options.modelFile = places.appData() / kModelFileName;
  options.runtimeFolders = runtimeFolders(program);
  if (preferences != nullptr)
    options.chosenFile = [preferences]() -> std::optional<fs::path> {
      const std::string chosen = preferences->getString(kModelFileKey, "");
      if (chosen.empty()) return std::nullopt;
      return fs::path(chosen);
    };
  return options;
}

DeviceModel::DeviceModel(Options options) : options_(std::move(options)) {
  // The allocator's own choice grows the size from which it maps a block of its own after each
  // large block freed, and with it the free space it keeps above a thread's heap: the model's
  // large buffers would then stay in memory after the unload. Fixed at its default, large
  // blocks are mapped and given back, and a heap's top is trimmed.
  static std::once_flag fixed;
  std::call_once(fixed, [] { ::mallopt(M_MMAP_THRESHOLD, 128 * 1024); });
}

DeviceModel::~DeviceModel() {
  stop();
  std::thread worker;
  {
    std::lock_guard<std::mutex> guard(lock_);
    worker = std::move(worker_);
  }
  if (worker.joinable()) worker.join();
}

fs::path DeviceModel::currentFile() const {
  if (options_.chosenFile)
    if (auto chosen = options_.chosenFile(); chosen && !chosen->empty()) return *chosen;
  return options_.modelFile;
}

bool DeviceModel::defaultPlace(const fs::path& file) const { return file == options_.modelFile; }

std::string DeviceModel::modelPlace() const { return currentFile().string(); }

const ModelLook& DeviceModel::look(const fs::path& file) {
  // A file that is there and has not changed keeps what its header said.
  if (seen_.file.empty() || seen_.file != file || seen_.fault == ModelFault::missing ||
      fileIdentity(file) != seen_.identity)
    seen_ = lookAtModel(file);
  return seen_;
}

DeviceModel::Verdict DeviceModel::judge() {
  if (stopping_) return {ModelAvailability::other, stoppedSentence()};
  if (runtimeFailed_ || (!runtime_ && !findRuntime(options_.runtimeFolders)))
    return {ModelAvailability::deviceNotEligible,
            *unavailableSentence(ModelAvailability::deviceNotEligible)};
  const fs::path file = currentFile();
  const ModelLook& now = look(file);
  if (now.fault == ModelFault::missing)
    return {ModelAvailability::notEnabled, faultSentence(now, defaultPlace(file))};
  if (now.fault != ModelFault::none)
    return {ModelAvailability::other, faultSentence(now, defaultPlace(file))};
  if (loading_) return {ModelAvailability::modelNotReady,
                        *unavailableSentence(ModelAvailability::modelNotReady)};
  if (file_ && loadedFile_ == file && loadedIdentity_ == now.identity) return {};
  if (refused_ && refused_->file == file && refused_->identity == now.identity)
    return {ModelAvailability::other, refused_->sentence};
  // A model in memory now goes before this one is read.
  const std::uint64_t need = memoryNeed(*now.facts);
  const std::uint64_t room = (options_.room ? options_.room() : memoryRoom()) +
                             (file_ ? loadedBytes_ : 0);
  if (need > room) {
    ModelLook big = now;
    big.fault = ModelFault::tooBig;
    big.want = need;
    big.have = room;
    return {ModelAvailability::other, faultSentence(big, defaultPlace(file))};
  }
  return {};
}

ModelAvailability DeviceModel::availability() {
  std::lock_guard<std::mutex> guard(lock_);
  return judge().availability;
}

std::optional<std::string> DeviceModel::unavailableReason() {
  std::lock_guard<std::mutex> guard(lock_);
  Verdict verdict = judge();
  if (verdict.availability == ModelAvailability::available) return std::nullopt;
  return verdict.sentence;
}

std::optional<ModelFacts> DeviceModel::facts() {
  std::lock_guard<std::mutex> guard(lock_);
  const fs::path file = currentFile();
  const ModelLook& now = look(file);
  if (now.fault == ModelFault::missing) return std::nullopt;
  ModelFacts facts;
  facts.file = file.string();
  facts.bytes = now.identity.size;
  if (now.facts) {
    facts.name = now.facts->name;
    facts.parameters = now.facts->parameters;
    facts.quantization = now.facts->quantization;
    facts.chatTemplate = now.facts->chatTemplate;
  }
  facts.loaded = file_ && loadedFile_ == file && loadedIdentity_ == now.identity;
  return facts;
}

int DeviceModel::listen(std::function<void()> changed) {
  std::lock_guard<std::mutex> guard(listeners_);
  listening_.emplace_back(++nextListener_, std::move(changed));
  return nextListener_;
}

void DeviceModel::stopListening(int token) {
  std::lock_guard<std::mutex> guard(listeners_);
  std::erase_if(listening_, [token](const auto& listener) { return listener.first == token; });
}

void DeviceModel::tell() {
  std::lock_guard<std::mutex> guard(listeners_);
  for (const auto& [token, changed] : listening_) changed();
}

void DeviceModel::stop() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (stopping_) return;
    stopping_ = true;
  }
  wake_.notify_all();
  tell();
}

void DeviceModel::prewarm() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (judge().availability != ModelAvailability::available) return;
    if (file_ && loadedFile_ == currentFile()) return;
    wantLoad_ = true;
    startWorker();
  }
  wake_.notify_all();
}

bool DeviceModel::loaded() {
  std::lock_guard<std::mutex> guard(lock_);
  return resident_;
}

std::size_t DeviceModel::queued() {
  std::lock_guard<std::mutex> guard(lock_);
  return queue_.size();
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
  job->cancel = drive::CancellationToken::current();
  if (job->cancel) job->cancel->check();
  job->text.instructions = instructions;
  job->text.prompt = prompt.empty() ? schemaText(schema) : prompt + "\n\n" + schemaText(schema);
  job->text.grammar = readingGrammar(schema);
  job->text.temperature = temperature;
  job->text.maxBytes = answerByteBound(schema);
  job->text.guardUtf8 = guard;
  // Asked by the runtime's threads between the pieces of a step: the job outlives its session.
  job->text.stop = [this, raw = job.get()] { return stopping_.load() || raw->ended(); };
  std::future<std::string> answer = job->answer.get_future();
  {
    std::lock_guard<std::mutex> held(lock_);
    if (stopping_) throw SuggestUnavailable(stoppedSentence());
    queue_.push_back(job);
    startWorker();
  }
  wake_.notify_all();
  // The asker does not wait for a load or a step to see its own cancellation.
  while (answer.wait_for(kCancelLook) != std::future_status::ready) {
    if (job->cancel && job->cancel->isCancelled()) {
      job->gone = true;
      wake_.notify_all();
      throw drive::CancelledError();
    }
  }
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
  // A file that was replaced while it was read is read again, once.
  for (int attempt = 0;; ++attempt) {
    const Verdict verdict = judge();
    if (verdict.availability != ModelAvailability::available) return verdict.sentence;
    const fs::path file = currentFile();
    const ModelLook before = look(file);
    loading_ = true;
    lock.unlock();
    tell();
    if (options_.loading) options_.loading();
    std::unique_ptr<LlamaModelFile> loaded;
    std::optional<std::string> reason;
    bool runtimeFailed = false, stopped = false;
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
      loaded = runtime->open(file, [this] {
        if (options_.reading) options_.reading();
        return !stopping_.load();
      });
    } catch (const RuntimeUnusable&) {
      runtimeFailed = true;
    } catch (const RuntimeStopped&) {
      stopped = true;
    } catch (const std::exception& error) {
      reason = error.what();
    }
    // What was read is the file only if the file is still the one looked at before.
    const ModelLook after = lookAtModel(file);
    const bool same = after.fault == ModelFault::none && after.identity == before.identity;
    if (loaded && !same) loaded.reset();
    lock.lock();
    loading_ = false;
    runtime_ = runtime;
    if (runtimeFailed) {
      runtimeFailed_ = true;
      return *unavailableSentence(ModelAvailability::deviceNotEligible);
    }
    if (stopped || stopping_) return stoppedSentence();
    if (!same) {
      seen_ = after;
      if (after.fault != ModelFault::none) return faultSentence(after, defaultPlace(file));
      if (attempt == 0) continue;
      ModelLook changing = after;
      changing.fault = ModelFault::changing;
      return faultSentence(changing, defaultPlace(file));
    }
    if (!loaded) {
      ModelLook refused = after;
      refused.fault = ModelFault::notLoaded;
      refused.detail = reason.value_or("");
      if (auto architecture = unknownArchitecture(refused.detail)) {
        refused.fault = ModelFault::unknownArchitecture;
        refused.detail = *architecture;
      }
      refused_ = Refusal{file, after.identity, faultSentence(refused, defaultPlace(file))};
      return refused_->sentence;
    }
    resident_ = true;
    file_ = std::move(loaded);
    loadedFile_ = file;
    loadedIdentity_ = after.identity;
    loadedBytes_ = after.facts ? after.facts->weightBytes : 0;
    refused_.reset();
    return std::nullopt;
  }
}

void DeviceModel::unload(std::unique_lock<std::mutex>& lock, bool resting) {
  std::unique_ptr<LlamaModelFile> unloaded = std::move(file_);
  std::shared_ptr<LlamaRuntime> runtime = runtime_;
  lock.unlock();
  unloaded.reset();
  // Idle, the runtime's code goes as well (read again by the next load).
  if (resting && runtime) runtime->rest();
  // The runtime's buffers went back to the allocator; give the pages to the system.
  ::malloc_trim(0);
  lock.lock();
  resident_ = file_ != nullptr;
}

void DeviceModel::work() {
  pthread_setname_np(pthread_self(), kModelThreadName);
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
  IdleCores idle;
  const auto failAll = [](std::vector<std::shared_ptr<Job>>& jobs, const std::string& why) {
    for (auto& job : jobs)
      job->answer.set_exception(std::make_exception_ptr(SuggestUnavailable(why)));
    jobs.clear();
  };
  std::unique_lock<std::mutex> lock(lock_);
  while (!stopping_) {
    // Asks whose askers went are dropped before they cost anything.
    for (auto it = queue_.begin(); it != queue_.end();) {
      if ((*it)->ended()) {
        (*it)->answer.set_exception(std::make_exception_ptr(drive::CancelledError()));
        it = queue_.erase(it);
      } else {
        ++it;
      }
    }
    if (active.empty() && queue_.empty() && !wantLoad_) {
      if (!file_) break;
      const auto until = lastUse_ + options_.idleUnload;
      wake_.wait_until(lock, until, [this] { return stopping_ || !queue_.empty() || wantLoad_; });
      if (stopping_) break;
      if (queue_.empty() && !wantLoad_ && std::chrono::steady_clock::now() >= until) {
        unload(lock, true);
        lock.unlock();
        if (options_.unloading) options_.unloading();
        tell();
        lock.lock();
        // An ask that came while the model was freed loads it again.
      }
      continue;
    }
    if (active.empty()) {
      // Between asks the file in place now is the one to use: a changed one is read afresh.
      if (file_) {
        const fs::path file = currentFile();
        const ModelLook& now = look(file);
        if (loadedFile_ != file || now.fault != ModelFault::none || !(now.identity == loadedIdentity_)) {
          unload(lock, false);
          continue;
        }
      }
      if (!file_) {
        const auto refused = load(lock);
        lastUse_ = std::chrono::steady_clock::now();
        lock.unlock();
        tell();
        lock.lock();
        if (refused) {
          wantLoad_ = false;
          std::vector<std::shared_ptr<Job>> waiting(queue_.begin(), queue_.end());
          queue_.clear();
          failAll(waiting, *refused);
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
        if (it->job->ended()) throw drive::CancelledError();
        if (it->session->step(threads)) {
          it->job->answer.set_value(it->session->answer());
          it = active.erase(it);
          continue;
        }
      } catch (const RuntimeStopped&) {
        // Cut short by its asker or by the model's stop; the stop is told below.
        if (!stopping_)
          it->job->answer.set_exception(std::make_exception_ptr(drive::CancelledError()));
        else
          it->job->answer.set_exception(std::make_exception_ptr(SuggestUnavailable(stoppedSentence())));
        it = active.erase(it);
        continue;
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
  std::vector<std::shared_ptr<Job>> waiting(queue_.begin(), queue_.end());
  queue_.clear();
  std::vector<Active> ending = std::move(active);
  std::unique_ptr<LlamaModelFile> file = stopping_ ? std::move(file_) : nullptr;
  working_ = false;
  lock.unlock();
  failAll(waiting, stoppedSentence());
  for (auto& a : ending)
    a.job->answer.set_exception(std::make_exception_ptr(SuggestUnavailable(stoppedSentence())));
  ending.clear();
  file.reset();
  if (stopping_) {
    std::lock_guard<std::mutex> guard(lock_);
    resident_ = file_ != nullptr;
  }
}

}  // namespace brevanto::suggest
