// Failures of tests that compare a storage tool's answer print its text and outcome.
#pragma once

#include <ostream>

#include "Brevanto/manager/ToolAnswer.h"

namespace brevanto {

inline void PrintTo(const ToolAnswer& answer, std::ostream* out) {
  *out << (answer.outcome == Outcome::done ? "done: \"" : "not done: \"") << answer.text << '"';
}

}  // namespace brevanto
