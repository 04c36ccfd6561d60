/*
 * Holds one open folder as a path relative to the root, and reads it from disk at construction and
 * after each move. Names are looked up in the latest listing before they are opened or marked.
 * Marks are relative paths kept apart from the listing, so they outlast moves between folders.
 */
#include "Brevanto/settings/KeepChooser.h"

#include <algorithm>
#include <cctype>
#include <system_error>

namespace brevanto::settings {

namespace fs = std::filesystem;

namespace {

// The cast matters: tolower is undefined for the negative values a plain char can hold.
std::string folded(const std::string& name) {
  std::string out = name;
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

KeepChooser::KeepChooser(fs::path root) : root_(std::move(root)) { list(); }

void KeepChooser::list() {
  entries_.clear();
  problem_.reset();
  std::error_code error;
  fs::directory_iterator it(root_ / folder_, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    std::error_code statError;
    // symlink_status does not follow links, so a link is neither a directory nor a regular file
    // below and drops out.
    const fs::file_status status = it->symlink_status(statError);
    if (statError) continue;
    if (fs::is_directory(status))
      entries_.push_back({name, true});
    else if (fs::is_regular_file(status))
      entries_.push_back({name, false});
  }
  if (error) {
    // A failure partway through would leave a partial list that looks complete, so what was read
    // is dropped.
    entries_.clear();
    problem_ = "This folder cannot be read: " + error.message() + ".";
  }
  std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
    if (a.folder != b.folder) return a.folder;
    const std::string fa = folded(a.name), fb = folded(b.name);
    // "README" and "readme" fold to the same text; the exact names then decide, which keeps the
    // order fixed.
    return fa != fb ? fa < fb : a.name < b.name;
  });
}

const KeepChooser::Entry* KeepChooser::find(const std::string& name) const {
  const auto it = std::find_if(entries_.begin(), entries_.end(),
                               [&](const Entry& e) { return e.name == name; });
  return it == entries_.end() ? nullptr : &*it;
}

std::vector<std::string> KeepChooser::trail() const {
  std::vector<std::string> out{root_.filename().string()};
  for (const fs::path& part : folder_) out.push_back(part.string());
  return out;
}

void KeepChooser::open(const std::string& name) {
  const Entry* entry = find(name);
  if (entry == nullptr || !entry->folder) return;
  folder_ /= name;
  list();
}

void KeepChooser::up() {
  if (folder_.empty()) return;
  // The parent of a single name such as "Photos" is the empty path, which is the top.
  folder_ = folder_.parent_path();
  list();
}

void KeepChooser::toggle(const std::string& name) {
  if (find(name) == nullptr) return;
  const fs::path item = folder_ / name;
  const auto it = std::find(marked_.begin(), marked_.end(), item);
  if (it == marked_.end())
    marked_.push_back(item);
  else
    marked_.erase(it);
}

bool KeepChooser::marked(const std::string& name) const {
  return std::find(marked_.begin(), marked_.end(), folder_ / name) != marked_.end();
}

std::vector<fs::path> KeepChooser::chosen() const {
  std::vector<fs::path> out;
  for (const fs::path& item : marked_) out.push_back(root_ / item);
  return out;
}

}  // namespace brevanto::settings
