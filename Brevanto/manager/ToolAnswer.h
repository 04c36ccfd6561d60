// What a command of the command line reports besides its text: whether it did what was asked.
// The launch sequence turns it into the process's exit status, so that a script never has to
// read the printed words. Plain values; any thread.
#pragma once

#include <string>
#include <utility>

namespace brevanto {

// Not done: nothing was set up, the tool refused, or the work failed.
enum class Outcome { done, notDone };

// The answer of a storage tool: the one text it prints (several lines for the report) and
// whether it did what was asked.
struct ToolAnswer {
  std::string text;
  Outcome outcome = Outcome::notDone;

  static ToolAnswer done(std::string text) { return {std::move(text), Outcome::done}; }
  static ToolAnswer notDone(std::string text) { return {std::move(text), Outcome::notDone}; }
  friend bool operator==(const ToolAnswer&, const ToolAnswer&) = default;
};

}  // namespace brevanto
