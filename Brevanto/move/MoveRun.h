// The run of a storage move: the thread of MoveCenter that copies in rounds, switches over and
// removes the old copies. It reaches the centre and the centre's neighbours only through jobs
// on the main thread, which it waits for; its cancellation token ends those waits, its sleeps
// and the stores' requests. Owned by the centre, which joins it; private to MoveCenter.cpp
// and MoveRun.cpp.
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include "Brevanto/move/MoveCenter.h"
#include "DriveCore/platform/CancellationToken.h"

namespace brevanto {

struct MoveCenter::Run {
  Run(std::weak_ptr<MoveCenter> center, Environment environment,
      std::function<void(std::function<void()>)> post);
  ~Run();

  void begin();
  // Ends the loop at its next wait; a pass in the middle of the switch still brings the drive
  // back before it ends.
  void cancel();
  // The centre goes: every wait ends, also those that outlast a cancel.
  void close();
  void join();

 private:
  void loop();
  // False when the loop must end.
  bool handleFailure(const std::exception_ptr& error, const drive::DriveMoveRecord& started);
  void copyRound(const drive::DriveMoveRecord& record);
  void switchOver(const drive::DriveMoveRecord& record);
  void removeOldCopies(const drive::DriveMoveRecord& record);
  std::pair<std::shared_ptr<drive::BlobStore>, std::shared_ptr<drive::BlobStore>> stores(
      const drive::DriveMoveRecord& record, const std::optional<drive::DriveConfig>& config);
  // The drive manager's mount or unmount, later when the neighbours can answer later.
  bool mountOrUnmount(bool mount);
  // Sleeps on the environment's clock; CancelledError when cancelled meanwhile.
  void sleep(std::chrono::seconds duration);
  // Throws CancelledError when the wait for the main thread must end.
  bool ended(bool evenIfCancelled) const;

  // Runs `job` with the centre on the main thread and answers its result. A cancelled run
  // neither starts such a job nor waits for it, unless `evenIfCancelled`; a centre that is
  // gone ends the wait. Throws what the job throws, or CancelledError.
  template <class Job>
  auto onMain(Job job, bool evenIfCancelled = false)
      -> decltype(job(std::declval<MoveCenter&>())) {
    using Result = decltype(job(std::declval<MoveCenter&>()));
    return await<Result>(
        [job = std::move(job)](MoveCenter& center, std::function<void(Answer<Result>)> answer) {
          answer(Answer<Result>{job(center), nullptr});
        },
        evenIfCancelled);
  }
  // As onMain for a neighbour that answers later, through `done`, on the main thread.
  void onMainLater(std::function<void(MoveCenter&, MoveCenter::Done)> job,
                   bool evenIfCancelled = false);

  template <class Result>
  struct Answer {
    std::optional<Result> value;
    std::exception_ptr error;
  };
  template <class Result>
  Result await(std::function<void(MoveCenter&, std::function<void(Answer<Result>)>)> job,
               bool evenIfCancelled) {
    struct Box {
      std::mutex lock;
      std::condition_variable filled;
      std::optional<Answer<Result>> answer;
    };
    auto box = std::make_shared<Box>();
    const auto fill = [box](Answer<Result> answer) {
      std::lock_guard<std::mutex> guard(box->lock);
      if (!box->answer) box->answer = std::move(answer);
      box->filled.notify_all();
    };
    post_([center = center_, token = token_, job = std::move(job), fill, evenIfCancelled] {
      const std::shared_ptr<MoveCenter> held = center.lock();
      if (!held || (!evenIfCancelled && token->isCancelled())) {
        fill(Answer<Result>{std::nullopt, std::make_exception_ptr(drive::CancelledError())});
        return;
      }
      try {
        job(*held, fill);
      } catch (...) {
        fill(Answer<Result>{std::nullopt, std::current_exception()});
      }
    });
    std::unique_lock<std::mutex> guard(box->lock);
    // Cancels arrive from the main thread, which never waits for this one; a short poll keeps
    // the token free of callbacks.
    while (!box->answer) {
      if (ended(evenIfCancelled)) throw drive::CancelledError();
      box->filled.wait_for(guard, std::chrono::milliseconds(20));
    }
    if (box->answer->error) std::rethrow_exception(box->answer->error);
    return std::move(*box->answer->value);
  }

  std::weak_ptr<MoveCenter> center_;
  Environment environment_;
  std::function<void(std::function<void()>)> post_;
  std::shared_ptr<drive::CancellationToken> token_;
  std::atomic<bool> closing_{false};
  std::mutex sleepLock_;
  std::condition_variable wake_;
  std::thread thread_;
};

}  // namespace brevanto
