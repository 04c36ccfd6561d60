// The share sheet's state and actions: one file or folder of the mounted drive, how long its
// link lives and its password, then the link made through the sharing controller, put on the
// clipboard and shown with copy buttons. Also the few rules of the sheets' composed views
// (password note, thumbnail kind). Plain C++; main thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "DriveCore/sharing/ShareRecord.h"

namespace brevanto::sharing {

class ShareCenter;

// What a file name's extension says the file is; `none` when no type is known for it.
enum class FileKind { none, image, movie, sound, other };
// From the type's MIME name ("application/octet-stream" and empty: none).
FileKind fileKindOfMime(const std::string& mime);

// The note under a password box, and whether it is a warning.
struct PasswordNote {
  std::string text;
  bool alert = false;
  friend bool operator==(const PasswordNote&, const PasswordNote&) = default;
};
PasswordNote passwordNote(const std::string& password);
// A password of at least 8 characters once spaces and tabs are trimmed.
bool passwordLongEnough(const std::string& password);

// What the thumbnail draws: a picture may be made only of an image or a movie whose contents
// are on this computer (a file without disk blocks is not).
enum class ThumbFace { folder, movie, image, document };
ThumbFace thumbFace(bool isFolder, FileKind kind);
bool thumbMayReadPicture(const std::filesystem::path& path, bool isFolder, FileKind kind);

// The link-life choices: value in days and title.
const std::vector<std::pair<int, std::string>>& linkLifeChoices();

class ShareSheetModel {
 public:
  struct Seams {
    // Puts plain text on the cleared clipboard.
    std::function<void(const std::string&)> copy;
    // The kind of the item's file name.
    std::function<FileKind(const std::filesystem::path&)> kindOf;
    // Told after any field changed.
    std::function<void()> changed;
  };

  // `days` starts as the user's shareLinkDays (30 when unset), `password` fresh; `uploaded`
  // is read once.
  ShareSheetModel(std::filesystem::path url, std::shared_ptr<ShareCenter> center, int days,
                  std::string password, bool uploaded, std::string appName, Seams seams);

  const std::filesystem::path& url() const { return url_; }
  const std::string& name() const { return name_; }
  bool isFolder() const { return isFolder_; }
  FileKind kind() const { return kind_; }
  ShareCenter& center() const { return *center_; }

  int days = 30;
  std::string password;
  std::optional<drive::ShareRecord> created;
  std::optional<std::string> problem;
  std::optional<std::string> copied;  // "link" or "password"
  bool uploaded = true;
  bool visible = false;
  bool creating() const { return creating_; }

  std::string link() const;
  std::string explanation() const;
  std::string lifeText() const;
  std::string doneNote() const;
  std::string title() const;
  bool canCreate() const;
  bool canCopyLink() const;

  void create();
  void copyLink();
  void copyPassword();
  void setChanged(std::function<void()> changed) { seams_.changed = std::move(changed); }

 private:
  void changed();

  std::filesystem::path url_;
  std::string name_;
  bool isFolder_ = false;
  FileKind kind_ = FileKind::none;
  std::shared_ptr<ShareCenter> center_;
  std::string appName_;
  Seams seams_;
  bool creating_ = false;
  // Answers of a link being made reach the model only while it lives.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace brevanto::sharing
