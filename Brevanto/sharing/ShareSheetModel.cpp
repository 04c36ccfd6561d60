/*
 * Holds the state and texts of one share sheet, from choosing a password and a lifetime to copying
 * the finished link. create() checks the password, asks the centre for a link and gets back either
 * a record, kept in `created`, or a problem to show. The link, its copying and the closing note
 * draw on that record. State changes made here are announced through the `changed` seam, while the
 * clipboard and the file kind also come in as seams.
 */
#include "Brevanto/sharing/ShareSheetModel.h"

#include <sys/stat.h>

#include <system_error>

#include "Brevanto/sharing/ShareCenter.h"

namespace brevanto::sharing {

namespace fs = std::filesystem;

// Works on the prefix: "image/png" gives image, "text/plain" gives other. An empty or generic type
// counts as unknown.
FileKind fileKindOfMime(const std::string& mime) {
  if (mime.empty() || mime == "application/octet-stream") return FileKind::none;
  if (mime.rfind("image/", 0) == 0) return FileKind::image;
  if (mime.rfind("video/", 0) == 0) return FileKind::movie;
  if (mime.rfind("audio/", 0) == 0) return FileKind::sound;
  return FileKind::other;
}

// Counts characters after trimming, as create() sends the trimmed text: seven letters between two
// spaces are nine characters but still too short.
bool passwordLongEnough(const std::string& password) {
  return characterCount(trimmedBlanks(password)) >= 8;
}

PasswordNote passwordNote(const std::string& password) {
  if (passwordLongEnough(password))
    return {"Send the password separately from the link. Click it to use one of your own.", false};
  return {"Use at least 8 characters.", true};
}

ThumbFace thumbFace(bool isFolder, FileKind kind) {
  if (isFolder) return ThumbFace::folder;
  if (kind == FileKind::movie) return ThumbFace::movie;
  if (kind == FileKind::image) return ThumbFace::image;
  return ThumbFace::document;
}

// A file with no disk blocks allocated is refused even if it reports a size, so no picture is read
// from it. A failing stat() refuses too.
bool thumbMayReadPicture(const fs::path& path, bool isFolder, FileKind kind) {
  if (isFolder || (kind != FileKind::image && kind != FileKind::movie)) return false;
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return false;
  return status.st_blocks > 0;
}

// 0 means no end date, and lifeText() reads it the same way.
const std::vector<std::pair<int, std::string>>& linkLifeChoices() {
  static const std::vector<std::pair<int, std::string>> choices = {
      {7, "7 days"}, {14, "14 days"}, {30, "30 days"}, {90, "90 days"}, {0, "Never"}};
  return choices;
}

ShareSheetModel::ShareSheetModel(fs::path url, std::shared_ptr<ShareCenter> center, int days,
                                 std::string password, bool uploaded, std::string appName,
                                 Seams seams)
    : days(days),
      password(std::move(password)),
      uploaded(uploaded),
      url_(std::move(url)),
      center_(std::move(center)),
      appName_(std::move(appName)),
      seams_(std::move(seams)) {
  name_ = url_.filename().string();
  // A path ending in a slash has an empty filename: "/a/b/" takes its name "b" from the parent
  // path.
  if (name_.empty()) name_ = url_.parent_path().filename().string();
  std::error_code error;
  isFolder_ = fs::is_directory(url_, error);
  if (seams_.kindOf) kind_ = seams_.kindOf(url_);
}

void ShareSheetModel::changed() {
  if (seams_.changed) seams_.changed();
}

std::string ShareSheetModel::title() const { return "Share \u201C" + name_ + "\u201D"; }

std::string ShareSheetModel::link() const {
  if (!created) return {};
  return center_->link(*created);
}

std::string ShareSheetModel::explanation() const {
  std::string verb = "open it in a browser and download it";
  if (isFolder_)
    verb = "see what is in it in a browser and download it";
  else if (kind_ == FileKind::movie || kind_ == FileKind::sound)
    verb = "watch it in a browser and download it";
  return "Whoever has the link and the password can " + verb + ". They do not need " + appName_ +
         ".";
}

std::string ShareSheetModel::lifeText() const {
  const TextClock clock = center_->textClock();
  if (days == 0) return "Works until you stop sharing";
  const auto end = daysAfter(clock.now, days, clock);
  // When no end date can be worked out, the text is the same as for no limit.
  if (!end) return "Works until you stop sharing";
  return "Stops working on " + longDate(*end, clock);
}

std::string ShareSheetModel::doneNote() const {
  std::string note = "Send the password separately from the link.";
  // The date comes from the record, not from `days`, which can still change after the link was
  // made.
  if (created && created->expires)
    note += " The link stops working on " + longDate(*created->expires, center_->textClock()) + ".";
  if (!center_->linksOpenAnywhere()) note += " For now it opens on this computer only.";
  return note;
}

bool ShareSheetModel::canCreate() const { return passwordLongEnough(password) && !creating_; }

bool ShareSheetModel::canCopyLink() const { return created && center_->linksCanOpen(); }

void ShareSheetModel::create() {
  if (!passwordLongEnough(password) || creating_) return;
  // Set before the call because the centre answers a refusal at once, inside createLink(). Set
  // afterwards, it would stay true and block every later try.
  creating_ = true;
  changed();
  std::weak_ptr<bool> alive = alive_;
  center_->createLink(url_, days, trimmedBlanks(password),
                      [this, alive](std::optional<drive::ShareRecord> record, std::string failure) {
                        // The sheet may be gone when the answer comes, so this test must precede
                        // any use of `this`.
                        if (alive.expired()) return;
                        creating_ = false;
                        if (record) {
                          created = std::move(record);
                          problem.reset();
                          // Needs `created` set first, as canCopyLink() looks at it. If the link
                          // cannot be opened now, nothing is copied but the record is kept.
                          copyLink();
                        } else {
                          problem = std::move(failure);
                        }
                        changed();
                      });
}

void ShareSheetModel::copyLink() {
  // Only a link whose page our own server (or the web site) answers goes anywhere.
  if (!canCopyLink()) return;
  if (seams_.copy) seams_.copy(link());
  copied = "link";
  changed();
}

void ShareSheetModel::copyPassword() {
  // Copies the password held in the record, not the field's text, which may carry blanks or later
  // edits. A record without a password copies nothing.
  if (!created || !created->password) return;
  if (seams_.copy) seams_.copy(std::string(created->password->view()));
  copied = "password";
  changed();
}

}  // namespace brevanto::sharing
