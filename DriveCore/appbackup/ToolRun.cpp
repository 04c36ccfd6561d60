#include "DriveCore/appbackup/ToolRun.h"

#include <chrono>
#include <system_error>

#include "DriveCore/appbackup/OffloadShared.h"
#include "DriveCore/common/Utf8.h"
#include "DriveCore/platform/ChildProcess.h"
#include "DriveCore/space/SpaceCleanError.h"

namespace drive {
namespace {

// A tool that ignores SIGTERM after a cancellation is killed after this.
constexpr std::chrono::seconds kToolGrace{5};
// Only the first 300 characters after trimming are shown; leading white space is rarely long.
constexpr std::size_t kKeptErrorBytes = 64 * 1024;
constexpr std::size_t kDetailCharacters = 300;

bool isBlank(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

namespace detail {

std::string toolErrorDetail(const std::string& errorOutput) {
  std::size_t begin = 0, end = errorOutput.size();
  while (begin < end && isBlank(static_cast<unsigned char>(errorOutput[begin]))) ++begin;
  while (end > begin && isBlank(static_cast<unsigned char>(errorOutput[end - 1]))) --end;
  const std::string text = validUTF8(errorOutput.substr(begin, end - begin));
  // Cut after 300 characters (code points), not bytes.
  std::size_t characters = 0, at = 0;
  for (; at < text.size(); ++at) {
    if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80 && characters++ == kDetailCharacters)
      break;
  }
  return text.substr(0, at);
}

}  // namespace detail

void runTool(const std::string& tool, const std::vector<std::string>& arguments,
             const CancellationToken& cancel) {
  ChildRun run;
  run.executable = tool;
  run.arguments = arguments;
  run.limit = std::chrono::milliseconds::zero();
  run.output = ChildRun::Stream::null;
  run.errors = ChildRun::Stream::collected;
  run.inheritInput = true;
  run.keep = kKeptErrorBytes;
  run.grace = kToolGrace;
  // A cancellation from before the start leaves the tool to run to its end; only the result
  // then says so. Read before the start: a cancellation made while the tool already runs
  // (it may run a long time before this thread is scheduled again) must end it.
  if (!cancel.isCancelled()) run.cancel = &cancel;
  const ChildOutcome outcome = runChild(run);
  if (outcome.ending == ChildOutcome::Ending::notStarted)
    throw std::system_error(outcome.startError, std::generic_category(), "cannot start " + tool);
  if (outcome.succeeded()) {
    cancel.check();
    return;
  }
  std::string detail = detail::toolErrorDetail(outcome.errors);
  if (detail.empty()) detail = "status " + std::to_string(outcome.status);
  throw SpaceCleanError(detail::lastComponent(tool) + " stopped: " + detail);
}

}  // namespace drive
