/*
 * Decides what the suggest sheet says about one item, as a small state machine that begins at
 * thinking. The place check comes first and can end it at nothing, with a title and a reason;
 * start() then looks at the language model and the preferences and may end it too, or move to ask.
 * Once the step has left thinking, start() changes nothing, so an earlier refusal stands. Paths
 * are compared after links are resolved, so a link inside the drive is judged by its target.
 */
#include "Brevanto/search/SuggestSheet.h"

#include <filesystem>

#include "Brevanto/platform/LanguageModel.h"
#include "Brevanto/search/IndexFiles.h"
#include "DriveCore/platform/Preferences.h"

namespace brevanto::search {

namespace {

namespace fs = std::filesystem;

// The path with its links resolved as far as it exists, then standardized.
std::string resolved(const std::string& path) {
  std::error_code error;
  fs::path out = fs::weakly_canonical(fs::absolute(path, error), error);
  // If resolving fails, the path is tidied as text alone, without following links.
  if (error) out = fs::path(path).lexically_normal();
  // Trailing slashes are cut so that "/drive/" and "/drive" compare equal; a lone "/" is kept.
  std::string text = out.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

SuggestSheetModel::SuggestSheetModel(Kind kind, std::string path)
    : kind_(kind), path_(std::move(path)) {
  // With a slash at the end, filename() would be empty; trimmed, "/drive/Work/" gives the name
  // "Work".
  std::string trimmed = path_;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  name_ = fs::path(trimmed).filename().string();
  std::error_code error;
  // A missing or unreadable item sets the error code instead of throwing, and counts as no folder.
  isFolder_ = fs::is_directory(path_, error);
}

SuggestSheetModel SuggestSheetModel::sampleNothing(Kind kind, const std::string& name,
                                                   std::string title, std::string message) {
  SuggestSheetModel model(kind, "/sample/" + name);
  model.nothing(std::move(title), std::move(message));
  return model;
}

std::optional<std::string> SuggestSheetModel::refusal(const std::string& path, Kind kind,
                                                      const std::string& mountPoint) {
  const std::string root = resolved(mountPoint);
  const std::string item = resolved(path);
  // The added slash keeps "/drive-old/a" from passing as part of "/drive". It also refuses the
  // drive's root itself, which has no slash after it.
  if (item.rfind(root + "/", 0) != 0) {
    return "Only for files and folders in " + fs::path(root).filename().string() + ".";
  }
  // A summary leaves the item as it is, so it is allowed for shared items too; the rename and tidy
  // checks follow.
  if (kind == Kind::whats) return std::nullopt;
  const std::string shared = root + "/" + kSharedFolderName;
  if (item == shared || item.rfind(shared + "/", 0) == 0) {
    return std::string("This was shared with you, so it is not yours to ") +
           (kind == Kind::tidy ? "tidy" : "rename") + ".";
  }
  return std::nullopt;
}

void SuggestSheetModel::nothing(std::string title, std::string message) {
  step_ = Step::nothing;
  title_ = std::move(title);
  message_ = std::move(message);
}

void SuggestSheetModel::checkPlace(const std::string& mountPoint) {
  if (auto why = refusal(path_, kind_, mountPoint)) {
    nothing(kind_ == Kind::tidy ? "This cannot be tidied" : "This cannot be renamed here", *why);
    return;
  }
  // The kinds differ in what they accept: whats needs a file, tidy needs a folder, and name takes
  // either.
  if (kind_ == Kind::whats && isFolder_) {
    nothing("This is a folder",
            "What\u2019s This? sums up one document. For a folder, try Suggest a Name.");
  } else if (kind_ == Kind::tidy && !isFolder_) {
    nothing("This is not a folder", "A tidy sorts the loose files of a folder into a few folders.");
  }
}

void SuggestSheetModel::start(LanguageModel& model, const drive::Preferences& preferences) {
  if (step_ != Step::thinking) return;
  // Asked before the preferences, so a model that is not ready is the reason shown even when a
  // switch is off as well.
  if (auto why = modelUnavailableReason(model)) {
    nothing("The on-device model is not ready", *why);
    return;
  }
  if (kind_ == Kind::whats && !preferences.getBool("aiWhats", false)) {
    nothing("What\u2019s This? is off",
            "Turn it on in Settings, under Suggestions. Documents are read on this computer only.");
    return;
  }
  // Naming or summing up a file needs its text, so without aiReadText the sheet asks first.
  // Folders and tidies stay at thinking.
  if (kind_ != Kind::tidy && !isFolder_ && !preferences.getBool("aiReadText", false)) {
    step_ = Step::ask;
  }
}

std::string SuggestSheetModel::note() const {
  // The promise of names only is made for a tidy, and not while the sheet is asking.
  if (step_ != Step::ask && kind_ == Kind::tidy) return "Names only. Never leaves your computer";
  return "Never leaves your computer";
}

std::string SuggestSheetModel::thinkingTitle() const {
  switch (kind_) {
    case Kind::whats:
      return "Reading \u201c" + name_ + "\u201d\u2026";
    case Kind::tidy:
      return "Looking at \u201c" + name_ + "\u201d\u2026";
    case Kind::name:
      break;
  }
  return "Thinking of a name for \u201c" + name_ + "\u201d\u2026";
}

}  // namespace brevanto::search
