// One drop on the tray as the store keeps it, and what the follower learns of one uploading
// drop in one poll. Plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brevanto::tray {

struct DropRecord {
  enum class State { copying, uploading, uploaded, freed, kept, failed };

  std::string id;  // 36-character upper-case UUID
  std::vector<std::string> originals;
  std::vector<std::string> destinations;  // the i-th is the copy of the i-th original
  std::string place;
  std::string label;
  std::uint64_t bytes = 0;
  std::int64_t files = 0;
  std::optional<double> changed;  // seconds since 1970
  double date = 0;                // seconds since 1970
  State state = State::copying;
  std::optional<std::string> problem;
  bool fromDrive = false;
  bool demo = false;

  friend bool operator==(const DropRecord&, const DropRecord&) = default;
};

std::string rawValue(DropRecord::State state);
// None for a word that names no state.
std::optional<DropRecord::State> dropState(const std::string& raw);

struct DropReading {
  std::string id;
  double part = 0;
  bool done = true;
  bool missing = false;
  std::uint64_t sent = 0;
  std::uint64_t total = 0;
  friend bool operator==(const DropReading&, const DropReading&) = default;
};

}  // namespace brevanto::tray
