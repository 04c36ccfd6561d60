/*
 * Turns proposed groupings of a folder's files into a plan, carries the plan out on disk, and
 * reverses it from a record. Both forms of checked() end in planFrom(), which does the filtering;
 * apply() then works from the names alone and looks at the disk afresh. The Done that apply()
 * returns, or that an ApplyError carries, is what undo() needs, and it can be kept as JSON in
 * between. undo() returns another Done with whatever stayed, in the original order.
 */
#include "DriveCore/files/TidyPlan.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "DriveCore/common/NameKey.h"
#include "DriveCore/common/UnicodeText.h"
#include "DriveCore/common/Utf8.h"
#include "DriveCore/files/Naming.h"
#include "DriveCore/files/PathNames.h"
#include "DriveCore/platform/FileManager.h"

namespace drive {
namespace {

// The smallest group kept, and the number of files from which a single group holding them all is
// rejected.
constexpr std::size_t kMinMembers = 2;
constexpr std::size_t kMinFilesForOneGroup = 3;
const char* const kFinderLeftover = ".DS_Store";

// Proposals are taken in order and the first one kept claims its files, so a later proposal gets
// only the positions still free.
TidyPlan planFrom(const std::vector<std::string>& files,
                  const std::vector<TidyPlan::Proposal>& proposed,
                  const std::set<std::string>& folders) {
  std::set<std::string> fileNames;
  for (const auto& file : files) fileNames.insert(nameKey(file));
  const auto count = static_cast<std::int64_t>(files.size());

  TidyPlan plan;
  std::set<std::int64_t> used;
  for (const auto& proposal : proposed) {
    // Nothing is passed as taken, so a proposal equal to an existing folder keeps its name here
    // and can be matched to that folder below instead of being numbered.
    auto cleaned = Naming::clean(proposal.name, "", true, {});
    if (!cleaned) continue;
    std::string name = *cleaned;
    for (const auto& folder : folders) {
      // The existing spelling wins: a proposed "photos" becomes "Photos" when that folder is
      // there, so apply() finds it and does not create a second one.
      if (unicode_text::equalIgnoringCase(folder, *cleaned)) {
        name = folder;
        break;
      }
    }
    // A folder cannot share its name with a file beside it, so such a proposal is dropped and its
    // files stay free.
    if (fileNames.contains(nameKey(name))) continue;

    std::vector<std::int64_t> positions;
    std::vector<std::string> members;
    for (std::int64_t position : proposal.files) {
      // Positions count from 1: with 5 files, 1 to 5 pass while 0 and 6 are skipped.
      if (position < 1 || position > count || used.contains(position)) continue;
      // `used` is filled only once a proposal is kept, so repeats inside one proposal are caught
      // here: {2, 2, 3} gives two members, not three.
      if (std::find(positions.begin(), positions.end(), position) != positions.end()) continue;
      positions.push_back(position);
      members.push_back(files[static_cast<std::size_t>(position - 1)]);
    }
    // Too small to be worth a folder: its positions stay free for later proposals.
    if (members.size() < kMinMembers) continue;
    used.insert(positions.begin(), positions.end());
    // A second proposal for the same folder joins the first group, but it must have reached the
    // minimum by itself: groups of 3 and 1 under one name leave the single file out.
    auto same = std::find_if(plan.groups.begin(), plan.groups.end(), [&](const auto& group) {
      return unicode_text::equalIgnoringCase(group.name, name);
    });
    if (same != plan.groups.end()) {
      same->files.insert(same->files.end(), members.begin(), members.end());
    } else {
      plan.groups.push_back(TidyPlan::Group{std::move(name), std::move(members)});
    }
  }
  // Moving everything into one folder is no plan.
  if (plan.groups.size() == 1 && files.size() >= kMinFilesForOneGroup &&
      plan.groups.front().files.size() == files.size()) {
    // Two files that form one group remain a plan; three or more that all land in one group do
    // not. `used` still holds their positions, which is why the loop below also tests for empty
    // groups, so that every file ends up in `left`.
    plan.groups.clear();
  }
  for (std::int64_t position = 1; position <= count; ++position) {
    if (plan.groups.empty() || !used.contains(position)) {
      plan.left.push_back(files[static_cast<std::size_t>(position - 1)]);
    }
  }
  return plan;
}

}  // namespace

std::size_t TidyPlan::moving() const {
  std::size_t total = 0;
  for (const auto& group : groups) total += group.files.size();
  return total;
}

TidyPlan TidyPlan::checked(const std::vector<std::string>& files,
                           const std::vector<Proposal>& proposed,
                           const std::set<std::string>& folders) {
  return planFrom(files, proposed, folders);
}

// Rewrites the placement as numbered proposals. A file goes to the first name equal to its place
// ignoring case; a place that matches none of the names leaves the file unassigned, to end up in
// `left`.
TidyPlan TidyPlan::checked(const std::vector<std::string>& files,
                           const std::vector<std::string>& names,
                           const std::map<std::string, std::string>& placed,
                           const std::set<std::string>& folders) {
  std::vector<Proposal> proposed;
  for (const auto& name : names) proposed.push_back(Proposal{name, {}});
  for (std::size_t i = 0; i < files.size(); ++i) {
    auto place = placed.find(files[i]);
    if (place == placed.end()) continue;
    auto proposal = std::find_if(proposed.begin(), proposed.end(), [&](const Proposal& p) {
      return unicode_text::equalIgnoringCase(p.name, place->second);
    });
    // The index counts from 0 and positions from 1, so files[0] is recorded as 1.
    if (proposal != proposed.end()) proposal->files.push_back(static_cast<std::int64_t>(i) + 1);
  }
  return planFrom(files, proposed, folders);
}

// Works through the groups in order and records each step as soon as it succeeds, so the record
// matches the disk even when a later group fails.
TidyPlan::Done TidyPlan::apply(const std::string& folder, FileManager& manager) const {
  // Checked before anything moves: a name that is not one component would reach outside.
  for (const auto& group : groups) {
    if (!path_names::isPlainComponent(group.name)) {
      throw DriveError(EINVAL, "a folder name of the plan is not a plain name");
    }
    for (const auto& file : group.files) {
      if (!path_names::isPlainComponent(file)) {
        throw DriveError(EINVAL, "a file name of the plan is not a plain name");
      }
    }
  }
  // The record of what was done is JSON text, which holds UTF-8 only: anything that could not
  // be recorded (and so not undone) is left alone.
  if (!isValidUTF8(folder)) {
    throw DriveError(EILSEQ, "the folder's path is not UTF-8");
  }
  std::string base = folder;
  while (base.size() > 1 && base.back() == '/') base.pop_back();

  Done done;
  for (const auto& group : groups) {
    if (!isValidUTF8(group.name)) continue;
    std::string target = path_names::joined(base, group.name);
    FileManager::Kind existing = manager.kind(target);
    if (existing == FileManager::Kind::none) {
      try {
        manager.createDirectory(target);
      } catch (const DriveError& error) {
        // The record travels inside the exception, so the caller can still undo the groups
        // finished before this one.
        throw ApplyError(error.code(), error.message(), std::move(done));
      }
      // Only folders created here are recorded; one that already existed is not, so undo() will
      // not try to remove it.
      done.made.push_back(target);
    } else if (existing != FileManager::Kind::directory) {
      // Taken by a file, or a symbolic link that could lead anywhere.
      continue;
    }
    for (const auto& file : group.files) {
      if (!isValidUTF8(file)) continue;
      std::string from = path_names::joined(base, file);
      std::string to = path_names::joined(target, file);
      // A file that has gone since the plan was made, or whose name is taken in the target, is
      // skipped without an entry in the record.
      if (!manager.exists(from) || manager.exists(to)) continue;
      try {
        manager.moveItem(from, to);
        // Reached only when the move did not throw; the paths are handed to the record last
        // because moveItem() needs them first.
        done.moves.push_back(Move{std::move(from), std::move(to)});
      } catch (const DriveError&) {
        // The file stays where it is; the rest of the plan goes on.
      }
    }
  }
  return done;
}

// Files go back before folders are looked at, since a made folder can be removed only once its
// files have left it.
TidyPlan::Done TidyPlan::undo(const Done& done, FileManager& manager) {
  Done stayed;
  for (auto move = done.moves.rbegin(); move != done.moves.rend(); ++move) {
    bool back = false;
    if (manager.exists(move->to) && !manager.exists(move->from)) {
      try {
        manager.moveItem(move->to, move->from);
        back = true;
      } catch (const DriveError&) {
        // Reported below as a move that stayed.
      }
    }
    // The loop runs backwards, so inserting at the front restores the original order: if moves 1
    // and 3 of three stay, 3 goes in first, then 1 before it, giving 1, 3. The result can be
    // passed to undo() again.
    if (!back) stayed.moves.insert(stayed.moves.begin(), *move);
  }
  for (const auto& folder : done.made) {
    bool removed = false;
    try {
      auto names = manager.contents(folder);
      // Also true for an empty list, so a folder with nothing in it goes straight to removal.
      bool onlyLeftovers = std::all_of(names.begin(), names.end(), [](const std::string& name) {
        return name == kFinderLeftover;
      });
      if (onlyLeftovers) {
        if (!names.empty()) {
          std::string leftover = path_names::joined(folder, kFinderLeftover);
          // The name alone does not tell what the entry is, and files and folders are removed by
          // different calls.
          if (manager.kind(leftover) == FileManager::Kind::directory) {
            manager.removeDirectory(leftover);
          } else {
            manager.removeFile(leftover);
          }
        }
        // Removes the folder only while it is empty: whatever arrived since the listing stays.
        manager.removeDirectory(folder);
        removed = true;
      }
    } catch (const DriveError&) {
      // Reported below as a folder that stayed.
    }
    if (!removed) stayed.made.push_back(folder);
  }
  return stayed;
}

// Both members are written even when empty, because fromJSON() requires them.
std::string TidyPlan::Done::json() const {
  nlohmann::json record;
  record["moves"] = nlohmann::json::array();
  for (const auto& move : moves) {
    record["moves"].push_back({{"from", move.from}, {"to", move.to}});
  }
  record["made"] = made;
  try {
    // The library checks the encoding while it writes the text, so a bad path shows up here and
    // not when the record is filled.
    return record.dump();
  } catch (const nlohmann::json::type_error&) {
    throw DriveError(EILSEQ, "a path of the tidy record is not UTF-8");
  }
}

TidyPlan::Done TidyPlan::Done::fromJSON(std::string_view json) {
  const DriveError malformed(EINVAL, "not a tidy record");
  // With exceptions switched off, bad syntax gives a discarded value, which the next line turns
  // into the same error as a wrong shape.
  nlohmann::json record = nlohmann::json::parse(json, nullptr, false);
  if (record.is_discarded() || !record.is_object()) throw malformed;
  auto moves = record.find("moves");
  auto made = record.find("made");
  if (moves == record.end() || made == record.end() || !moves->is_array() || !made->is_array()) {
    throw malformed;
  }
  Done done;
  for (const auto& move : *moves) {
    if (!move.is_object()) throw malformed;
    auto from = move.find("from");
    auto to = move.find("to");
    // Types are tested before get(), which would otherwise throw the library's own exception
    // instead of DriveError.
    if (from == move.end() || to == move.end() || !from->is_string() || !to->is_string()) {
      throw malformed;
    }
    done.moves.push_back(Move{from->get<std::string>(), to->get<std::string>()});
  }
  for (const auto& path : *made) {
    if (!path.is_string()) throw malformed;
    done.made.push_back(path.get<std::string>());
  }
  return done;
}

}  // namespace drive
