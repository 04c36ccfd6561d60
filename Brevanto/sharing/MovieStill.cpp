/*
 * Runs the thumbnail tool as a child process, takes the picture from its standard output and
 * returns it only when it begins as a PNG does.
 */
#include "Brevanto/sharing/MovieStill.h"

#include <system_error>

#include "DriveCore/platform/ChildProcess.h"

namespace brevanto::sharing {

std::optional<std::string> movieStill(const std::filesystem::path& movie, int side,
                                      const MovieStillTool& tool) {
  // The tool's library reads "proto:..." as a protocol; an absolute path always names a file.
  std::error_code error;
  const std::filesystem::path file = std::filesystem::absolute(movie, error);
  // A side of zero or less is turned away before a child is started.
  if (error || side <= 0) return std::nullopt;
  drive::ChildRun run;
  run.executable = tool.program;
  run.arguments = {"-i", file.string(), "-o", "-", "-c", "png", "-s", std::to_string(side)};
  run.limit = tool.limit;
  const drive::ChildOutcome outcome = drive::runChild(run);
  static const std::string kPngSignature("\x89PNG\r\n\x1a\n", 8);
  // Success alone is not enough: output shorter than the eight signature bytes, even empty, also
  // compares unequal and gives none.
  if (!outcome.succeeded() || outcome.output.compare(0, kPngSignature.size(), kPngSignature) != 0)
    return std::nullopt;
  return outcome.output;
}

}  // namespace brevanto::sharing
