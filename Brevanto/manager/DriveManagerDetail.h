// What the drive manager's sources share (DriveManager.cpp, its mounting and its settings):
// nothing outside the manager includes it.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "DriveCore/platform/UniqueFd.h"

namespace brevanto::detail {

inline constexpr std::uint64_t kGiB = 1073741824;
inline constexpr std::uint64_t kDefaultCacheBudget = 2 * kGiB;

// The text a failure shows a person: the engine's message or errno's, what the storage
// answered, else what() says.
std::string errorText(const std::exception& error);

// The mount program holds an exclusive flock on the state directory for the mount's life and
// lets go only after its last flush, a few seconds after the kernel's unmount returned. Waits
// up to `wait` for it; gives the descriptor holding the lock, or none while a mount program
// still holds it. A missing state directory is free (nothing can hold it).
std::optional<drive::UniqueFd> lockStateDir(const std::filesystem::path& stateDir,
                                            std::chrono::milliseconds wait);

}  // namespace brevanto::detail
