// Work shared by key: the first caller for a key runs it on its own thread, and callers that
// arrive while it runs wait for the same result (or the same exception) through a future
// instead of repeating it. Once it ends the key is free, so a later call runs it afresh.
// Never call run() with a lock held that the work itself may take. Thread-safe.
#pragma once

#include <functional>
#include <future>
#include <map>
#include <mutex>

namespace drive {

template <class Key, class Value>
class SharedWork {
 public:
  Value run(const Key& key, const std::function<Value()>& work) {
    std::promise<Value> promise;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      auto found = running_.find(key);
      if (found != running_.end()) {
        std::shared_future<Value> result = found->second.result;
        ++found->second.waiting;
        lock.unlock();
        return result.get();
      }
      running_.emplace(key, Entry{promise.get_future().share(), 0});
    }
    // The key is freed before the result is published: a caller that sees the result and
    // calls again runs the work anew rather than receiving a stale future.
    try {
      Value value = work();
      release(key);
      promise.set_value(value);
      return value;
    } catch (...) {
      release(key);
      promise.set_exception(std::current_exception());
      throw;
    }
  }

  // Whether work for the key is running now.
  bool running(const Key& key) const {
    std::lock_guard<std::mutex> guard(mutex_);
    return running_.count(key) > 0;
  }

  // How many callers wait for the running work of the key.
  int waiting(const Key& key) const {
    std::lock_guard<std::mutex> guard(mutex_);
    auto found = running_.find(key);
    return found == running_.end() ? 0 : found->second.waiting;
  }

 private:
  void release(const Key& key) {
    std::lock_guard<std::mutex> guard(mutex_);
    running_.erase(key);
  }

  struct Entry {
    std::shared_future<Value> result;
    int waiting;
  };

  mutable std::mutex mutex_;  // guards running_
  std::map<Key, Entry> running_;
};

}  // namespace drive
