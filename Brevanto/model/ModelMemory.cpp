#include "Brevanto/model/ModelMemory.h"

#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "Brevanto/model/GgufHeader.h"

namespace brevanto::suggest {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();
// Limits at or above this are how cgroup v1 writes "none".
constexpr std::uint64_t kV1Unlimited = std::uint64_t{1} << 62;
// What the runtime, the model's tables of its vocabulary and the prompt starts it keeps
// take besides the weights and one session, measured on a 0.5 B model (bench_on_device_model).
constexpr std::uint64_t kBeside = 48u << 20;

std::optional<std::string> firstLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  return line;
}

std::optional<std::uint64_t> numberIn(const fs::path& file) {
  const auto line = firstLine(file);
  if (!line || line->empty() || line->find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return std::stoull(*line);
}

// "key value" lines: the value of `key`, times `unit`.
std::optional<std::uint64_t> keyed(const fs::path& file, const std::string& key,
                                   std::uint64_t unit = 1) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string name;
    std::uint64_t value = 0;
    if (words >> name >> value && (name == key || name == key + ":")) return value * unit;
  }
  return std::nullopt;
}

// What one control group leaves: its limit less what it holds that cannot be reclaimed.
std::uint64_t groupRoom(std::uint64_t limit, std::uint64_t used, std::uint64_t reclaimable) {
  if (limit == kNoLimit) return kNoLimit;
  const std::uint64_t held = used > reclaimable ? used - reclaimable : 0;
  return limit > held ? limit - held : 0;
}

// The group at `relative` under `root` and each group above it, up to `root` itself.
template <typename Look>
std::uint64_t roomUpFrom(const fs::path& root, const std::string& relative, Look look) {
  std::uint64_t room = kNoLimit;
  fs::path group = root;
  std::vector<fs::path> groups = {group};
  for (const auto& part : fs::path(relative).lexically_normal().relative_path()) {
    if (part.empty() || part == "." || part == "..") continue;
    group /= part;
    groups.push_back(group);
  }
  for (const auto& each : groups) room = std::min(room, look(each));
  return room;
}

std::uint64_t cgroupRoom(const fs::path& proc, const fs::path& cgroups) {
  std::ifstream in(proc / "self/cgroup");
  std::string line;
  std::uint64_t room = kNoLimit;
  while (std::getline(in, line)) {
    const auto first = line.find(':');
    const auto second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    if (line.compare(0, first, "0") == 0 && controllers.empty()) {
      room = std::min(room, roomUpFrom(cgroups, path, [](const fs::path& group) {
        // "max" (no limit) reads as no number.
        std::uint64_t limit = kNoLimit;
        for (const char* name : {"memory.max", "memory.high"})
          if (auto value = numberIn(group / name)) limit = std::min(limit, *value);
        if (limit == kNoLimit) return kNoLimit;
        return groupRoom(limit, numberIn(group / "memory.current").value_or(0),
                         keyed(group / "memory.stat", "inactive_file").value_or(0));
      }));
      continue;
    }
    std::istringstream names(controllers);
    std::string name;
    bool memory = false;
    while (std::getline(names, name, ',')) memory = memory || name == "memory";
    if (!memory) continue;
    fs::path mounted = cgroups / controllers;
    if (!fs::exists(mounted)) mounted = cgroups / "memory";
    room = std::min(room, roomUpFrom(mounted, path, [](const fs::path& group) {
      auto limit = numberIn(group / "memory.limit_in_bytes");
      if (!limit || *limit >= kV1Unlimited) return kNoLimit;
      const auto used = numberIn(group / "memory.usage_in_bytes");
      return groupRoom(*limit, used.value_or(0),
                       keyed(group / "memory.stat", "total_inactive_file").value_or(0));
    }));
  }
  return room;
}

}  // namespace

std::uint64_t memoryNeed(const GgufFacts& f) {
  const std::uint64_t context =
      f.contextLength > 0 ? std::min(kPlannedContext, f.contextLength) : kPlannedContext;
  // Keys and values of every layer, kept as 16-bit floats.
  const std::uint64_t cache = context * f.layers * f.kvHeads * (f.keyLength + f.valueLength) * 2;
  // A step's work in 32-bit floats: the logits of every token of the step (the runtime
  // plans for them all), the attention's scores over the context, the feed-forward's
  // activations and the rows around them.
  const std::uint64_t work =
      4 * kPromptStep *
      (f.vocabulary + f.heads * context + 3 * f.feedForward + 6 * f.embedding);
  return f.weightBytes + cache + work + kBeside;
}

std::uint64_t memoryRoom(const fs::path& proc, const fs::path& cgroups) {
  std::uint64_t room = keyed(proc / "meminfo", "MemAvailable", 1024).value_or(kNoLimit);
  room = std::min(room, cgroupRoom(proc, cgroups));
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    const std::uint64_t size = keyed(proc / "self/status", "VmSize", 1024).value_or(0);
    room = std::min<std::uint64_t>(room, limit.rlim_cur > size ? limit.rlim_cur - size : 0);
  }
  return room;
}

}  // namespace brevanto::suggest
