// A still picture of a movie for the share sheet's thumbnail, made by Debian's
// ffmpegthumbnailer in a child process (no shell, a time limit, the file as an argument).
// Blocking; any thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace brevanto::sharing {

struct MovieStillTool {
  std::string program = "/usr/bin/ffmpegthumbnailer";
  std::chrono::milliseconds limit{10'000};
};

// PNG bytes of a frame a tenth into the movie, its longer side `side` pixels; none when the
// tool is missing, fails, runs out of time or gives something that is no PNG.
std::optional<std::string> movieStill(const std::filesystem::path& movie, int side,
                                      const MovieStillTool& tool = {});

}  // namespace brevanto::sharing
