// What a row of the signed-in devices list shows of a device: its symbol, its kind and when
// it was last used. Pure functions; any thread.
#pragma once

#include <chrono>
#include <string>

#include "DriveCore/account/AccountClient.h"

namespace brevanto {

// The instant a command run measures from, the same the sample devices are dated from.
inline constexpr std::chrono::system_clock::time_point commandRunNow{
    std::chrono::seconds(1'794'650'000)};

// "globe" for a browser, "desktopcomputer" or "laptopcomputer" for a computer by its name.
std::string deviceSymbol(const drive::AccountClient::Device& device);

// "now", "yesterday" or the locale's relative text ("2 hours ago") of the last use, seen
// from `now` (commandRunNow during a command run). `locale` is an ICU locale id; empty is
// the user's.
std::string lastUsedText(const drive::AccountClient::Device& device,
                         std::chrono::system_clock::time_point now, const std::string& locale = {});

// "Computer · Last used now", "Browser · Last used yesterday".
std::string deviceDetailText(const drive::AccountClient::Device& device,
                             std::chrono::system_clock::time_point now,
                             const std::string& locale = {});

// The device's name when it has a non-empty one, else "A browser" or "A computer".
std::string deviceTitle(const drive::AccountClient::Device& device);
// The sign-out sheet's title and explanation.
std::string signOutTitle(const drive::AccountClient::Device& device);
std::string signOutExplanation(const drive::AccountClient::Device& device);

}  // namespace brevanto
