// The dialog of the Storage tab's "Choose…": it walks the mounted drive from its top, lists
// each folder's files and folders, and lets the user mark several of either, in any folders,
// to keep on this computer. It never leaves the drive: only names it listed itself can be
// opened or marked, links are not listed (keeping one would mark whatever it points at), and
// going up stops at the top. Main thread only; a folder is listed when it is opened.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace brevanto::settings {

class KeepChooser {
 public:
  struct Entry {
    std::string name;
    bool folder = false;
    friend bool operator==(const Entry&, const Entry&) = default;
  };
  static constexpr const char* title = "Keep on This Computer";
  static constexpr const char* message =
      "Choose files or folders on the drive to keep on this computer. They open with no "
      "connection, and take up space here.";

  explicit KeepChooser(std::filesystem::path root);

  // The open folder, relative to the drive's top (empty there), and what it holds: folders
  // first, then files, each by name; hidden names are left out.
  const std::filesystem::path& folder() const { return folder_; }
  const std::vector<Entry>& entries() const { return entries_; }
  // Why the open folder could not be listed.
  const std::optional<std::string>& problem() const { return problem_; }
  // The path the dialog shows: the drive's name, then the folders down to the open one.
  std::vector<std::string> trail() const;

  // Goes into a folder of the list; anything else does nothing.
  void open(const std::string& name);
  // Goes one folder up; at the top nothing happens.
  void up();
  // Marks or unmarks an entry of the list.
  void toggle(const std::string& name);
  bool marked(const std::string& name) const;
  // Everything marked, in the order it was marked, as full paths on the drive.
  std::vector<std::filesystem::path> chosen() const;
  std::size_t count() const { return marked_.size(); }

 private:
  void list();
  const Entry* find(const std::string& name) const;

  std::filesystem::path root_;
  std::filesystem::path folder_;
  std::vector<Entry> entries_;
  std::optional<std::string> problem_;
  std::vector<std::filesystem::path> marked_;  // relative to the top
};

}  // namespace brevanto::settings
