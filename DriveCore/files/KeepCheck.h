// Whether an item the user chose to keep on this machine can simply be kept, or whether the
// user should confirm first, and in which words. Pure arithmetic on three numbers plus the
// wording; showing the question belongs to the caller. Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace drive {

class KeepCheck {
 public:
  // From this size keeping always asks first: 10 GiB.
  static constexpr std::uint64_t large = 10ULL << 30;
  // The free space keeping leaves to the machine: 1 GiB. Only space above it counts as room.
  static constexpr std::uint64_t reserve = 1ULL << 30;

  struct Answer {
    enum class Kind { ask, fine };
    Kind kind = Kind::fine;
    // Only for ask: the question, the explanation, the label of the button that goes ahead.
    std::string title;
    std::string text;
    std::string got;

    static Answer fine() { return Answer{}; }
    static Answer ask(std::string title, std::string text, std::string got) {
      return Answer{Kind::ask, std::move(title), std::move(text), std::move(got)};
    }
    friend bool operator==(const Answer&, const Answer&) = default;
  };

  KeepCheck() = delete;

  // `name` is the item's display name, `bytes` its size, `free` the free bytes of the disk (0
  // when unknown); `size` renders a byte count for the texts and is called only while an ask
  // is built. Never fails.
  static Answer answer(std::string_view name, std::uint64_t bytes, std::uint64_t free,
                       const std::function<std::string(std::uint64_t)>& size);
};

}  // namespace drive
