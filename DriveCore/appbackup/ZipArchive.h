// ZIP archives of app data and of apps, made and read in-process. An archive holds one top
// folder named like the packed item; entries are deflated, symbolic links are stored as links,
// and Info-ZIP's unzip reads what packZip writes. Holds no state; any thread may call, several
// at once. Work is cancellable between blocks of about a megabyte.
//
// Failures throw SpaceCleanError "The archive could not be written: ..." (packing), "... be
// read: ..." (the test) or "... be unpacked: ..."; a cancellation throws CancelledError. Nothing
// written is removed on failure: callers clean up.
#pragma once

#include <filesystem>

#include "DriveCore/platform/CancellationToken.h"

namespace drive {

// Packing fails on anything more than this many levels below the packed item.
inline constexpr int kZipDeepest = 256;

// Writes `archive` (replacing a file there) holding `item` under its own name and, for a
// folder, everything below it. Links are never followed; sockets, pipes and devices are left
// out. An unreadable file or folder fails the whole run.
void packZip(const std::filesystem::path& item, const std::filesystem::path& archive,
             const CancellationToken& cancel);

// Reads every entry back and checks its CRC; returns when all are sound.
void testZip(const std::filesystem::path& archive, const CancellationToken& cancel);

// Unpacks `archive` into `destination` (created with its parents when missing; what is there
// already is overwritten entry by entry). An entry with an absolute name, a ".." component, or
// a name that leads through a symbolic link fails the run before anything of it is written;
// nothing is ever written outside `destination`. Set-id bits are dropped; owners are not kept.
void unpackZip(const std::filesystem::path& archive, const std::filesystem::path& destination,
               const CancellationToken& cancel);

}  // namespace drive
