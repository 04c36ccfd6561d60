/*
 * Turns one run of a child program into a status and a text that can be shown.
 * SystemProcesses::run hands the work to drive::runChild and maps its outcome, whether not
 * started, exited or ended by a signal, to one number. The captured bytes pass through the UTF-8
 * repair and then the trimming.
 */
#include "Brevanto/manager/Processes.h"

#include <chrono>
#include <cstdint>
#include <cstring>

#include "DriveCore/platform/ChildProcess.h"

namespace brevanto {
namespace {

// Text of white space alone gives an empty string; without that early return, npos would reach
// substr as a start position and throw.
std::string trimmed(const std::string& text) {
  const char* space = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(space);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// Invalid UTF-8 sequences become U+FFFD, one per byte that starts no valid sequence.
std::string replacingInvalidUtf8(const std::string& bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    // The length check comes first, so the loop below never reads past the end when the text stops
    // inside a sequence.
    bool valid = length > 0 && at + length <= bytes.size();
    for (std::size_t k = 1; valid && k < length; ++k)
      valid = (static_cast<unsigned char>(bytes[at + k]) & 0xC0) == 0x80;
    if (valid && length > 1) {
      // The mask keeps the lead's payload bits: for E2 82 AC it is 0x0F, and the code grows from
      // 0x2 to 0x82 to 0x20AC.
      std::uint32_t code = lead & (0xFF >> (length + 1));
      for (std::size_t k = 1; k < length; ++k)
        code = (code << 6) | (static_cast<unsigned char>(bytes[at + k]) & 0x3F);
      // Smallest code each length may carry, indexed by length; C0 80 decodes to 0, below 0x80,
      // and is rejected as overlong.
      static const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
      valid = code >= least[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
    }
    if (valid) {
      text.append(bytes, at, length);
      at += length;
    } else {
      text += "\xEF\xBF\xBD";
      // Only one byte is skipped, so a good character after a broken lead survives: E2 41 gives
      // U+FFFD and then "A".
      at += 1;
    }
  }
  return text;
}

}  // namespace

CommandResult SystemProcesses::run(const std::string& path,
                                   const std::vector<std::string>& arguments) {
  drive::ChildRun run;
  run.executable = path;
  run.arguments = arguments;
  run.limit = std::chrono::milliseconds::zero();
  run.errors = drive::ChildRun::Stream::withOutput;
  run.ownGroup = false;
  const drive::ChildOutcome outcome = drive::runChild(run);
  if (outcome.ending == drive::ChildOutcome::Ending::notStarted) {
    if (outcome.failedStep == drive::ChildOutcome::Step::pipe)
      return CommandResult{-1,
                           std::string("cannot make a pipe: ") + std::strerror(outcome.startError)};
    return CommandResult{-1, std::strerror(outcome.startError)};
  }
  // Signal 9 gives 137, as shells report it; a negative status without a normal exit becomes -1.
  const int code = outcome.ending == drive::ChildOutcome::Ending::exited ? outcome.status
                   : outcome.status >= 0                                 ? 128 + outcome.status
                                                                         : -1;
  return CommandResult{code, trimmed(replacingInvalidUtf8(outcome.output))};
}

}  // namespace brevanto
