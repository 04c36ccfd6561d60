// The memory a model takes once loaded, from its header, and the memory this process may still
// take: what the system has available, what its control group's limit leaves (the group's own
// and each above it), and what its address-space limit leaves. A model that needs more is not
// loaded: the system would kill the app for it. Plain functions; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace brevanto::suggest {

struct GgufFacts;

// The context a session is made with at most: the longest prompt and answer of the asks.
inline constexpr std::uint64_t kPlannedContext = 4096;
// Prompt tokens read in one step (the session's batch).
inline constexpr std::uint64_t kPromptStep = 128;

// The weights read into memory, the key and value cache of a session of kPlannedContext tokens
// (or the trained context, when shorter), the runtime's work buffers for one step and what the
// runtime and the model's own tables keep beside them.
std::uint64_t memoryNeed(const GgufFacts& facts);

// What this process may still take, in bytes: the least of the system's available memory,
// the room its control groups leave (cgroup v2, or v1's memory controller) and the room under
// its address-space limit. `proc` and `cgroups` are where the system shows them.
std::uint64_t memoryRoom(const std::filesystem::path& proc = "/proc",
                         const std::filesystem::path& cgroups = "/sys/fs/cgroup");

}  // namespace brevanto::suggest
