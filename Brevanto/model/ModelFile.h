// The model file in place, as the app sees it before the runtime does: whether it is there and
// can be read, which version of it this is, what its header says, and the one sentence for
// each cause that refuses it. Every sentence names the file. Plain functions; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "Brevanto/model/GgufHeader.h"

namespace brevanto::suggest {

// One version of a file: another file, or the same one written again, differs.
struct FileIdentity {
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t changed = 0;  // ns
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

enum class ModelFault {
  none,
  missing,
  unreadable,           // `detail`: the system's words
  folder,
  notGguf,
  cutShort,             // `have` of `want` bytes; `want` 0: within its header
  damaged,
  unknownVersion,       // `number`
  unknownType,          // `number`
  unknownArchitecture,  // `detail`: the architecture
  tooBig,               // `want` needed, `have` free
  changing,             // changed while it was read
  notLoaded,            // the runtime refused it; `detail`: the runtime's words, if any
};

struct ModelLook {
  std::filesystem::path file;
  FileIdentity identity;  // when the file is there
  ModelFault fault = ModelFault::none;
  std::optional<GgufFacts> facts;
  std::string detail;
  std::uint64_t have = 0, want = 0, number = 0;
};

// Looks at the file: a stat and, for a file, its header (never its weights).
ModelLook lookAtModel(const std::filesystem::path& file);
// The version of what is at `file` now (a stat); none when nothing can be looked at there.
std::optional<FileIdentity> fileIdentity(const std::filesystem::path& file);

// The sentence for the look's fault; empty with none. `defaultPlace`: the file is where the
// app looks when none was chosen, so a missing one is asked for there.
std::string faultSentence(const ModelLook& look, bool defaultPlace);

}  // namespace brevanto::suggest
