/*
 * Asks the server to admit this computer and polls until the ask is approved, denied or gone.
 * Control runs from start through begin, opened, check and checked, which sleeps for the interval
 * and goes back to check. Blocking calls to the door run on threads of their own, and their
 * results come back through post, where the step and the task are changed. Each start takes a new
 * number, and a result whose number is no longer current is dropped, so a late answer cannot
 * disturb a newer ask.
 */
#include "Brevanto/people/DeviceAskModel.h"

#include "DriveCore/account/AccountRefusal.h"
#include "DriveCore/platform/CancellationToken.h"
#include "DriveCore/platform/ThreadTracker.h"

namespace brevanto {

using drive::DeviceDoor;
using Kind = DeviceAskModel::Step::Kind;

// Held by shared_ptr because threads and posted callbacks capture it and may outlive the model;
// shared_from_this needs that ownership too.
struct DeviceAskModel::State : std::enable_shared_from_this<State> {
  State(std::optional<drive::PeopleClient> client, Hooks hooks) : hooks(std::move(hooks)) {
    if (client) door.emplace(std::move(*client));
  }

  // One running ask: its number (a newer start makes an older task stale) and its token.
  struct Task {
    std::uint64_t number = 0;
    std::shared_ptr<drive::CancellationToken> cancelled;
  };

  Hooks hooks;
  std::optional<DeviceDoor> door;
  Step step;
  std::optional<Task> task;
  // The ask that cancel can still withdraw from the server. It is cleared once the ask is
  // approved, denied or gone, but a failure leaves it set, so that the next cancel or start
  // withdraws it.
  std::optional<DeviceDoor::Asking> asked;
  // Only counts up, so an old task's number never matches a newer one.
  std::uint64_t tasks = 0;
  drive::ThreadTracker threads;

  bool current(std::uint64_t number) const { return task && task->number == number; }

  void setStep(Step next) {
    // Polling often brings the same step again; changed fires only for a real difference.
    if (next == step) return;
    step = std::move(next);
    if (hooks.changed) hooks.changed();
  }

  // Runs `work` on a thread of its own, then `then` on the main thread.
  void off(std::function<void()> work) { threads.start("device-ask", std::move(work)); }
  // Without a post hook the body runs at once on the calling thread.
  void post(std::function<void()> body) {
    if (hooks.post)
      hooks.post(std::move(body));
    else
      body();
  }

  void end(std::uint64_t number) {
    if (current(number)) task.reset();
  }

  void fail(std::uint64_t number, std::string message) {
    // The end of a stale task changes neither the step nor the newer task.
    if (!current(number)) return;
    setStep(Step::of(Kind::failed, std::move(message)));
    task.reset();
  }

  // Runs in the background and reports nothing back, so the step stays as it is.
  void withdraw(DeviceDoor::Asking asking, drive::SecretString token) {
    auto self = shared_from_this();
    off([self, asking = std::move(asking), token] { self->door->cancel(asking, token); });
  }

  void begin(std::uint64_t number, Open open) {
    // Read once per ask; the same token is then handed along through every check of it.
    std::optional<drive::SecretString> token = hooks.token ? hooks.token() : std::nullopt;
    if (!token) {
      fail(number, notSignedIn);
      return;
    }
    std::optional<std::string> host = hooks.hostName ? hooks.hostName() : std::nullopt;
    // A missing host name and an empty one both fall back to the general name.
    std::string name = host && !host->empty() ? *host : unnamedComputer;
    auto self = shared_from_this();
    off([self, number, name, token = *token, open = std::move(open)]() mutable {
      try {
        DeviceDoor::Asking asking = self->door->ask(name, token);
        self->post([self, number, asking = std::move(asking), token, open]() mutable {
          self->opened(number, std::move(asking), token, std::move(open));
        });
      } catch (const drive::AccountRefusal& refusal) {
        // The message is copied out here because the refusal is gone by the time the posted body
        // runs.
        self->post([self, number, message = refusal.message()] { self->fail(number, message); });
      } catch (...) {
        self->post([self, number] { self->fail(number, noConnection); });
      }
    });
  }

  void opened(std::uint64_t number, DeviceDoor::Asking asking, drive::SecretString token,
              Open open) {
    // The number is tested first, as a match also proves that task is set before it is read.
    if (!current(number) || task->cancelled->isCancelled()) {
      // Cancelled, or a newer ask took this one's place, while the server was answering:
      // nobody will check this ask, so it is withdrawn now rather than left for a later
      // start, which a newer ask would keep from seeing it.
      withdraw(std::move(asking), token);
      return;
    }
    asked = asking;
    check(number, std::move(asking), token, std::move(open));
  }

  void check(std::uint64_t number, DeviceDoor::Asking asking, drive::SecretString token,
             Open open) {
    auto self = shared_from_this();
    off([self, number, asking = std::move(asking), token, open = std::move(open)]() mutable {
      try {
        DeviceDoor::Progress progress = self->door->check(asking, token);
        self->post([self, number, asking, progress, token, open]() mutable {
          self->checked(number, std::move(asking), std::move(progress), token, std::move(open));
        });
      } catch (const drive::AccountRefusal& refusal) {
        self->post([self, number, message = refusal.message()] { self->fail(number, message); });
      } catch (...) {
        self->post([self, number] { self->fail(number, noConnection); });
      }
    });
  }

  void checked(std::uint64_t number, DeviceDoor::Asking asking, DeviceDoor::Progress progress,
               drive::SecretString token, Open open) {
    // After a cancel or a newer start the polling ends here.
    if (!current(number)) return;
    switch (progress.kind) {
      case DeviceDoor::Progress::Kind::code:
        setStep(Step::of(Kind::code, progress.code));
        asked = asking;
        break;
      case DeviceDoor::Progress::Kind::waiting:
        setStep(Step::of(Kind::waiting));
        asked = asking;
        break;
      // The ask is settled, so it is forgotten before open runs and a cancel during opening has
      // nothing to withdraw. The task stays current until the callback, which ignores its result
      // if the task was replaced or cancelled meanwhile. Without a message the step stays at
      // opening; with one it becomes failed. An approved progress must carry a pass, as it is read
      // unchecked.
      case DeviceDoor::Progress::Kind::approved: {
        setStep(Step::of(Kind::opening));
        asked.reset();
        auto self = shared_from_this();
        open(*progress.pass, [self, number](std::optional<std::string> message) {
          if (!self->current(number)) return;
          if (message) self->setStep(Step::of(Kind::failed, *message));
          self->task.reset();
        });
        return;
      }
      case DeviceDoor::Progress::Kind::denied:
        asked.reset();
        setStep(Step::of(Kind::denied));
        task.reset();
        return;
      case DeviceDoor::Progress::Kind::gone:
        asked.reset();
        setStep(Step::of(Kind::gone));
        task.reset();
        return;
    }
    auto self = shared_from_this();
    // Copied out because the wait runs on another thread, while cancel may reset task in the
    // meantime.
    std::shared_ptr<drive::CancellationToken> cancelled = task->cancelled;
    std::chrono::milliseconds interval = hooks.interval;
    off([self, number, asking = std::move(asking), token, open = std::move(open), cancelled,
         interval]() mutable {
      cancelled->sleepFor(interval);
      self->post([self, number, asking = std::move(asking), token, open, cancelled]() mutable {
        if (!self->current(number)) return;
        if (cancelled->isCancelled()) {
          self->task.reset();
          return;
        }
        self->check(number, std::move(asking), token, std::move(open));
      });
    });
  }

  // Drops the running task, then withdraws the open ask, leaving the step untouched. The token is
  // fetched before asked is emptied: when signed out the ask stays recorded, hasOpenAsk remains
  // true and a later cancel can try again.
  void cancel() {
    if (task) {
      task->cancelled->cancel();
      task.reset();
    }
    if (!asked) return;
    std::optional<drive::SecretString> token = hooks.token ? hooks.token() : std::nullopt;
    if (!token) return;
    DeviceDoor::Asking asking = std::move(*asked);
    asked.reset();
    withdraw(std::move(asking), *token);
  }
};

DeviceAskModel::DeviceAskModel(drive::PeopleClient client, Hooks hooks)
    : state_(std::make_shared<State>(std::move(client), std::move(hooks))) {}

// A model with a fixed step: it has no client and so no door, which makes start and cancel do
// nothing.
DeviceAskModel::DeviceAskModel(Step step) : state_(std::make_shared<State>(std::nullopt, Hooks{})) {
  state_->step = std::move(step);
}

DeviceAskModel::~DeviceAskModel() = default;

const DeviceAskModel::Step& DeviceAskModel::step() const { return state_->step; }

bool DeviceAskModel::hasOpenAsk() const { return state_->asked.has_value(); }

void DeviceAskModel::start(Open open) {
  if (!state_->door) return;  // a sample
  // The earlier ask is withdrawn before the new task takes its place.
  state_->cancel();
  state_->setStep(Step::of(Kind::waiting));
  const std::uint64_t number = ++state_->tasks;
  // Set before posting, so the posted body can tell whether it is still wanted. If start is called
  // twice before the first body runs, task holds number 2, body 1 finds itself stale and only the
  // second ask reaches the server.
  state_->task = State::Task{number, std::make_shared<drive::CancellationToken>()};
  std::shared_ptr<State> state = state_;
  state->post([state, number, open = std::move(open)]() mutable {
    if (state->current(number)) state->begin(number, std::move(open));
  });
}

void DeviceAskModel::cancel() {
  if (state_->door) state_->cancel();
}

}  // namespace brevanto
