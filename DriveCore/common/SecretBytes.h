// Holders for secrets (keys, recovery codes, S3 secrets, tokens): every buffer they ever own
// is wiped before it goes back to the heap, including the buffers left behind when they grow.
// Plain values; the same thread rules as the standard containers they wrap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace drive {

// Overwrites `size` bytes at `data` in a way the compiler may not drop.
void secureWipe(void* data, std::size_t size) noexcept;

// An allocator that wipes what it frees.
template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() noexcept = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept {
    secureWipe(p, n * sizeof(T));
    ::operator delete(p);
  }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const noexcept {
    return true;
  }
};

// Secret bytes. Growing, shrinking and destruction never leave a copy in freed memory.
using SecretBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

inline SecretBytes secretBytesOf(std::string_view text) {
  return SecretBytes(text.begin(), text.end());
}

// Secret text. Wraps the string so that the short-string buffer inside the object is wiped
// too, which an allocator alone cannot reach.
class SecretString {
 public:
  using String = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

  SecretString() = default;
  // Implicit: a copy into wiping memory is always safe to make.
  SecretString(std::string_view text) : text_(text.data(), text.size()) {}
  SecretString(const char* text) : SecretString(std::string_view(text)) {}
  SecretString(const std::string& text) : SecretString(std::string_view(text)) {}
  SecretString(const SecretString&) = default;
  SecretString(SecretString&& other) noexcept : text_(std::move(other.text_)) { other.wipe(); }
  SecretString& operator=(const SecretString& other) {
    if (this != &other) {
      wipe();
      text_ = other.text_;
    }
    return *this;
  }
  SecretString& operator=(SecretString&& other) noexcept {
    if (this != &other) {
      wipe();
      text_ = std::move(other.text_);
      other.wipe();
    }
    return *this;
  }
  ~SecretString() { wipe(); }

  std::string_view view() const { return text_; }
  const char* data() const { return text_.data(); }
  std::size_t size() const { return text_.size(); }
  bool empty() const { return text_.empty(); }
  void append(std::string_view more) { text_.append(more.data(), more.size()); }
  void push_back(char c) { text_.push_back(c); }
  void reserve(std::size_t size) { text_.reserve(size); }

  friend bool operator==(const SecretString& a, const SecretString& b) {
    return a.text_ == b.text_;
  }

 private:
  // Wipes the whole buffer (heap or inline) and leaves the text empty.
  void wipe() noexcept {
    secureWipe(text_.data(), text_.capacity());
    text_.clear();
  }

  String text_;
};

}  // namespace drive
