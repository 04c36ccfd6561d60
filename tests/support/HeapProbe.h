// How much of the heap the process holds, for tests that prove a walk keeps its memory within a
// bound. Under AddressSanitizer and ThreadSanitizer their allocators' own count, which leaves
// out what a sanitizer keeps aside after a free (AddressSanitizer's quarantine holds up to
// 256 MiB, so the resident size says little there); otherwise glibc's. Thread-safe.
#pragma once

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' runtimes export it; GCC ships no header that declares it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace testing_support {

inline std::size_t liveHeapBytes() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

// The highest heap seen by sample() since it was made, above what the heap held then.
class HeapPeak {
 public:
  HeapPeak() : start_(liveHeapBytes()), peak_(start_) {}

  void sample() {
    const std::size_t now = liveHeapBytes();
    std::size_t seen = peak_.load();
    while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
    }
  }
  std::size_t growth() const { return peak_.load() - std::min(start_, peak_.load()); }

 private:
  std::size_t start_;
  std::atomic<std::size_t> peak_;
};

}  // namespace testing_support
