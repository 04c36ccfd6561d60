// Account preferences held in memory.
#pragma once

#include <map>
#include <string>

#include "Brevanto/account/AccountPreferences.h"

namespace brevanto {

// Keeps the preferences in a public map, so that a test can read what was stored; a missing key
// reads as nullopt, and removing one does nothing.
class MemoryPreferences : public AccountPreferences {
 public:
  std::optional<std::string> get(const std::string& key) const override {
    auto found = values.find(key);
    return found == values.end() ? std::nullopt : std::optional<std::string>(found->second);
  }
  void set(const std::string& key, const std::string& value) override { values[key] = value; }
  void remove(const std::string& key) override { values.erase(key); }
  std::map<std::string, std::string> values;
};

}  // namespace brevanto
