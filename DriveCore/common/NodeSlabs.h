// An allocator for the nodes of one long-lived node container, such as the set of the files
// waiting for their uploads, which a copied folder can grow to a million. Its nodes come from
// slabs mapped for it alone, so they never pin the heap's pages among the short-lived
// allocations around them (the heap would keep those pages however much of them is free), and
// every slab goes back to the system once the container is empty. Not thread-safe: the
// container's own lock covers it.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <vector>

namespace drive {

class NodeSlabs {
 public:
  static constexpr std::size_t kSlabBytes = std::size_t{1} << 20;

  NodeSlabs() = default;
  NodeSlabs(const NodeSlabs&) = delete;
  NodeSlabs& operator=(const NodeSlabs&) = delete;
  ~NodeSlabs() { release(); }

  // Nodes of one size only: the first request decides it. False for any other.
  bool takes(std::size_t bytes, std::size_t align) {
    if (claimedBytes_ == 0 && align <= alignof(std::max_align_t) && bytes <= kSlabBytes / 64) {
      claimedBytes_ = bytes;
      claimedAlign_ = align;
      nodeBytes_ = (std::max(bytes, sizeof(Free)) + align - 1) / align * align;
    }
    return bytes == claimedBytes_ && align == claimedAlign_;
  }

  void* take() {
    void* node;
    if (free_ != nullptr) {
      node = free_;
      free_ = free_->next;
    } else {
      if (slabs_.empty() || carved_ + nodeBytes_ > kSlabBytes) {
        slabs_.reserve(slabs_.size() + 1);  // before the mapping, so a throw leaks nothing
        void* slab =
            mmap(nullptr, kSlabBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (slab == MAP_FAILED) throw std::bad_alloc();
        slabs_.push_back(static_cast<std::byte*>(slab));
        carved_ = 0;
      }
      node = slabs_.back() + carved_;
      carved_ += nodeBytes_;
    }
    ++live_;
    return node;
  }

  void give(void* node) noexcept {
    free_ = new (node) Free{free_};
    if (--live_ == 0) release();
  }

  std::size_t slabs() const { return slabs_.size(); }

 private:
  struct Free {
    Free* next;
  };

  void release() noexcept {
    for (std::byte* slab : slabs_) munmap(slab, kSlabBytes);
    slabs_.clear();
    free_ = nullptr;
    carved_ = 0;
    live_ = 0;
  }

  std::size_t claimedBytes_ = 0;
  std::size_t claimedAlign_ = 0;
  std::size_t nodeBytes_ = 0;
  std::vector<std::byte*> slabs_;
  std::size_t carved_ = 0;  // bytes handed out of the last slab
  Free* free_ = nullptr;
  std::size_t live_ = 0;
};

template <class T>
class NodeSlabAllocator {
 public:
  using value_type = T;
  // A copy of the container gets slabs of its own: two containers never share them.
  using propagate_on_container_copy_assignment = std::false_type;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;

  NodeSlabAllocator() : slabs_(std::make_shared<NodeSlabs>()) {}
  // Copied, never moved out: a container moved from still allocates.
  NodeSlabAllocator(const NodeSlabAllocator&) noexcept = default;
  NodeSlabAllocator& operator=(const NodeSlabAllocator&) noexcept = default;
  template <class U>
  NodeSlabAllocator(const NodeSlabAllocator<U>& other) noexcept : slabs_(other.slabs_) {}

  NodeSlabAllocator select_on_container_copy_construction() const { return {}; }

  T* allocate(std::size_t n) {
    if (n == 1 && slabs_->takes(sizeof(T), alignof(T))) return static_cast<T*>(slabs_->take());
    return std::allocator<T>().allocate(n);
  }

  void deallocate(T* p, std::size_t n) noexcept {
    if (n == 1 && slabs_->takes(sizeof(T), alignof(T))) {
      slabs_->give(p);
    } else {
      std::allocator<T>().deallocate(p, n);
    }
  }

  const NodeSlabs& slabs() const { return *slabs_; }

  template <class U>
  friend bool operator==(const NodeSlabAllocator& a, const NodeSlabAllocator<U>& b) noexcept {
    return a.slabs_ == b.slabs_;
  }

 private:
  template <class U>
  friend class NodeSlabAllocator;
  std::shared_ptr<NodeSlabs> slabs_;
};

}  // namespace drive
