// The launch commands that try the search's features on one file, folder or sentence and
// print what they produced: --inside-try (a throw-away content index and the folder
// suggestion), --suggest-look, --picture-look, --understand, and the model probes
// (--suggest-name, --suggest-folder, --suggest-tidy, --suggest-place, --whats, --rule), which
// print why the model cannot run here when it cannot. Main thread of a command run.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Brevanto/manager/LaunchOptions.h"
#include "Brevanto/manager/ToolAnswer.h"

namespace brevanto {
class LanguageModel;
}

namespace brevanto::search {

struct ProbeContext {
  std::vector<std::string> arguments;
  std::string stateDir;
  std::string mountPoint;
  std::function<void()> mount;  // awaits the drive's mount; its result is not looked at
  // Whether a folder has the drive mounted on it; none: the mount table says.
  std::function<bool(const std::string&)> mounted;
  LanguageModel* model = nullptr;
  std::function<void(const std::string&)> print;
};

// Runs the probe the choice names; none when it is not one of these.
std::optional<Outcome> runSearchProbe(const LaunchChoice& choice, const ProbeContext& context);

}  // namespace brevanto::search
