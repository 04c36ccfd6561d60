// Threads of this process by name, for tests that fork a child which starts threads of its
// own (ThreadSanitizer refuses the threads of a child forked from a process running others).
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

namespace testing_support {

inline std::size_t threadsNamed(const std::string& name) {
  std::size_t count = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string found;
    if (std::getline(comm, found) && found == name) ++count;
  }
  return count;
}

// True once no thread of that name runs (a catalog's "catalog-commit" ends a moment after its
// last group), false when `limit` passes first.
inline bool noThreadNamedWithin(const std::string& name, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (threadsNamed(name) != 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace testing_support
