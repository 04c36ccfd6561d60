// The rules that judge and shape file and folder names for the app's suggestions: whether a
// name says nothing, how a proposed name becomes a safe and unique one, which folder a kind of
// file belongs in, which words recur across names, and the one folder a name plainly belongs
// to. Pure functions over fixed tables built once per process; any thread may call them.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace drive {

class Naming {
 public:
  struct Recurring {
    std::string word;  // display form, as first written
    int count = 0;     // names holding the word
    friend bool operator==(const Recurring&, const Recurring&) = default;
  };

  Naming() = delete;

  // True when the name says nothing about its content (Untitled 3, IMG_4031, a date, ...).
  // A file's extension is not judged.
  static bool isVague(std::string_view name, bool isFolder);

  // The proposal made into one safe path component that is free among `taken` (compared
  // ignoring case), keeping the current file's extension; none when nothing usable is left,
  // when it only restates the current name, when it is vague, or when no number 2 to 98 frees
  // it. `replacing` is the item's current name (may be empty). A proposal that is not valid
  // UTF-8 gives none.
  static std::optional<std::string> clean(std::string_view proposal, std::string_view replacing,
                                          bool isFolder, const std::set<std::string>& taken);
  // Each proposal cleaned in order; results equal ignoring case to an earlier one are left
  // out; at most `most` names (0 or below: no limit).
  static std::vector<std::string> clean(const std::vector<std::string>& proposals,
                                        std::string_view replacing, bool isFolder,
                                        const std::set<std::string>& taken, int most);

  // "Screenshots" for screenshot(s), "Photos" for photo(s), ...; none for other words.
  static std::optional<std::string> kindFolder(std::string_view kindWord);

  // Significant words found in at least `atLeast` of the names (extensions ignored), most
  // frequent first, then alphabetically.
  static std::vector<Recurring> recurring(const std::vector<std::string>& names, int atLeast);

  // The single candidate that shares a significant word with the name (its extension
  // ignored); none when no candidate or several do.
  static std::optional<std::string> obvious(std::string_view name,
                                            const std::vector<std::string>& among);

  // Lower-case runs of three or more letters, a plural "s" dropped, stop words left out.
  static std::set<std::string> significantWords(std::string_view name);
};

}  // namespace drive
