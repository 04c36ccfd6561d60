// A fixed set of threads that run jobs queued under keys (a local user's id, say), taking the
// keys in turn: whoever queues a thousand jobs waits behind every other key's next one, so a
// flood under one key cannot keep the workers from another. Jobs of one key run in their
// order. A queued job can be withdrawn; a running one runs to its end. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace drive {

class FairWorkers {
 public:
  using Key = std::uint64_t;
  // `threads` >= 1 workers named `name`. Throws std::system_error when they cannot be made.
  FairWorkers(std::string name, std::size_t threads);
  // Drops what waits and waits for what runs.
  ~FairWorkers();
  FairWorkers(const FairWorkers&) = delete;
  FairWorkers& operator=(const FairWorkers&) = delete;

  // Queues `job` under `key` as job `id` (ids are the caller's, unique among queued jobs).
  // False once stopped. An exception escaping a job is logged and dropped.
  bool submit(Key key, std::uint64_t id, std::function<void()> job);
  // Withdraws job `id` of `key` while it still waits; false when it is not waiting (it runs,
  // ran or never was).
  bool withdraw(Key key, std::uint64_t id);
  // Drops what waits, lets what runs finish and waits for the workers; later submits fail.
  void stop();
  // Jobs waiting now (not those running).
  std::size_t waiting() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace drive
