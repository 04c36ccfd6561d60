// A plan that sorts a folder's files into new or existing subfolders. checked() turns an
// unreliable proposal (the language model's) into a plan that names only real files, uses
// each file once, gives every folder a clean name and drops groups too small to matter;
// apply() carries it out and records what it did, so that undo() can put everything back.
// Values; the operations keep no state and run on the caller's thread.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "DriveCore/common/Errors.h"

namespace drive {

class FileManager;

struct TidyPlan {
  struct Group {
    std::string name;                // the subfolder: one path component
    std::vector<std::string> files;  // names inside the folder being tidied
    friend bool operator==(const Group&, const Group&) = default;
  };
  // A proposed folder and the 1-based positions of its files in the folder's list.
  struct Proposal {
    std::string name;
    std::vector<std::int64_t> files;
  };
  struct Move {
    std::string from;  // full paths
    std::string to;
    friend bool operator==(const Move&, const Move&) = default;
  };
  // What apply() did: the moves in the order made and the folders it created (full paths).
  struct Done {
    std::vector<Move> moves;
    std::vector<std::string> made;

    // {"moves":[{"from":...,"to":...}],"made":[...]}; throws DriveError (EILSEQ) for paths
    // that are not UTF-8.
    std::string json() const;
    // Throws DriveError (EINVAL) unless both members are present and well formed.
    static Done fromJSON(std::string_view json);
    friend bool operator==(const Done&, const Done&) = default;
  };
  // apply() could not create a group's folder. Carries the system's error number and what
  // was done before the failure, which undo() can still put back.
  class ApplyError : public DriveError {
   public:
    ApplyError(int code, std::string message, Done done)
        : DriveError(code, std::move(message)), done_(std::move(done)) {}
    const Done& done() const { return done_; }

   private:
    Done done_;
  };

  std::vector<Group> groups;
  std::vector<std::string> left;  // files no group takes, in the folder's order

  bool isEmpty() const { return groups.empty(); }
  std::size_t moving() const;

  // From numbered proposals. `files` lists the folder's files in order; `folders` names its
  // existing subfolders (a group takes an existing folder's spelling). Never fails.
  static TidyPlan checked(const std::vector<std::string>& files,
                          const std::vector<Proposal>& proposed,
                          const std::set<std::string>& folders);
  // From folder names and a placement of file names into them.
  static TidyPlan checked(const std::vector<std::string>& files,
                          const std::vector<std::string>& names,
                          const std::map<std::string, std::string>& placed,
                          const std::set<std::string>& folders);

  // Creates the group folders that are missing and moves each file whose target name is free.
  // A file that vanished, whose target is taken, whose name is not UTF-8 or whose move fails
  // stays where it is. Throws DriveError (EINVAL) before touching anything when a name is
  // not one plain component, (EILSEQ) when the folder's path is not UTF-8, and ApplyError
  // when a group's folder cannot be created.
  Done apply(const std::string& folder, FileManager& manager) const;

  // Puts moved files back (last first) where their old place is free, then removes made
  // folders that hold nothing but ".DS_Store". Never throws; returns what stayed: the moves
  // not put back and the folders not removed.
  static Done undo(const Done& done, FileManager& manager);
};

}  // namespace drive
