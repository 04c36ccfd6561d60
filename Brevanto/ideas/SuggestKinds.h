// The kinds of suggestion the on-device model makes, one row each: the switch that turns it on
// (its preference, label, symbol and caption, read by the Suggestions section, the settings'
// Suggestions tab and the set-up), and for a kind the suggestion centre looks for, the stage
// of a look that finds its candidates among what the walk saw and the ask of the model about
// each. A new kind is a row here and its ask. Constant; any thread.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "DriveCore/files/TidyPlan.h"

namespace brevanto {

class LanguageModel;

namespace search {

struct DriveWalk;
struct SuggestReaders;

// What an ask gives: names for the item, or a tidy plan for a folder. Empty: nothing to
// suggest (the item is remembered as such).
using SuggestAnswer = std::variant<std::vector<std::string>, drive::TidyPlan>;

struct SuggestKind {
  enum class Gives { nothing, names, tidy };

  std::string_view key;  // the preference its switch writes
  std::string_view label;
  std::string_view symbol;
  std::string_view caption;
  std::string_view tile;  // the settings tile's colour
  // Its switch is in the main window's section too; otherwise in the settings alone.
  bool inSection = true;
  // Another switch that must be on as well for the centre to look for it; empty: none.
  std::string_view needs = {};

  // The centre's stage, in the order of the rows; none (`nothing`) for a kind used elsewhere.
  Gives gives = Gives::nothing;
  bool folders = false;  // its candidates are folders
  std::size_t most = 0;  // candidates asked about in one look
  // The candidates, best first, among what the walk saw.
  std::vector<std::string> (*find)(const DriveWalk& walk) = nullptr;
  // Blocks while the model answers; throws what the ask throws.
  SuggestAnswer (*ask)(const std::string& path, LanguageModel& model,
                       const SuggestReaders& readers) = nullptr;
};

// Every kind, in the order their switches are shown and the centre's stages run.
std::span<const SuggestKind> suggestKinds();
// The row of a preference, or none.
const SuggestKind* suggestKind(std::string_view key);

// What the rows' stages find: folders whose names say nothing and that hold two entries or
// more; files whose names say nothing and that can be read, documents first and the newest
// first; folders of eight loose files or more (the drive's own folder aside), the most first.
std::vector<std::string> vagueFolders(const DriveWalk& walk);
std::vector<std::string> vagueFiles(const DriveWalk& walk);
std::vector<std::string> messyFolders(const DriveWalk& walk);

}  // namespace search
}  // namespace brevanto
