// The common base ("base.sqlite"): the prepared catalog of the last head this machine published
// or merged. It carries in its own meta table which head it is the state of and that state's
// fingerprint, so that it is recognised without being read whole. It is replaced before the
// catalog records the head it belongs to, with the one it replaces kept aside until then, so
// that a process cut off between the two finds the pair that belongs together.
#pragma once

#include <optional>
#include <string>

namespace drive {

// Where the base waits while it is being replaced.
inline constexpr const char* kBaseAside = "base-aside.sqlite";

struct BaseStamp {
  std::string head;    // the head's latest content id
  std::string digest;  // the fingerprint of the state
};

// Writes the stamp into the prepared catalog at `path`.
void stampBase(const std::string& path, const BaseStamp& stamp);
// The stamp, none when the file has none or cannot be read.
std::optional<BaseStamp> readBaseStamp(const std::string& path);
// The fingerprint of a base: its stamp's, else computed.
std::string baseDigest(const std::string& path);

// The replacement of `base` by the file at `next`: the current base (or, when there is none,
// an empty file that says so) goes to `aside` first. Throws when a move fails, with the base
// put back.
void replaceBase(const std::string& base, const std::string& aside, const std::string& next);
// Undoes replaceBase: the base that was set aside is the base again (none if there was none).
void putBackBase(const std::string& base, const std::string& aside);
// After a cut-off: when a base is set aside, keeps the base that belongs to the head the
// catalog records (its latest content id, none when it records none). Answers whether the
// base set aside came back.
bool settleBase(const std::string& base, const std::string& aside,
                const std::optional<std::string>& recordedHead);

}  // namespace drive
