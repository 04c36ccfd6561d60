/*
 * Sorts file names into named sections and describes their type, using Qt's MIME database. Both
 * public methods first turn the name into a type through typeOf, and an invalid type means the
 * extension is missing or unknown. The section is then settled by the first test that matches, so
 * the order of the tests is part of the result.
 */
#include "Brevanto/search/MimeKinds.h"

#include "Brevanto/search/TextReading.h"

#include <QMimeDatabase>
#include <QMimeType>

namespace brevanto::search {

namespace {

// The type the name's extension gives, or none: the contents are never looked at.
QMimeType typeOf(const std::string& name) {
  static const QMimeDatabase database;
  // By the extension alone: a name without one (README, Makefile) has no type.
  std::string extension = lowerExtension(name);
  if (extension.empty()) return {};
  QMimeType type = database.mimeTypeForFile(QString::fromStdString("x." + extension),
                                            QMimeDatabase::MatchExtension);
  // An unknown extension gives Qt's default type, application/octet-stream, which counts as valid
  // and so needs its own test.
  if (!type.isValid() || type.isDefault()) return {};
  return type;
}

bool is(const QMimeType& type, const char* kind) {
  // True for the kind itself and for types derived from it, so one list entry also covers its
  // subtypes.
  return type.inherits(QString::fromLatin1(kind));
}

bool isTop(const QMimeType& type, const char* top) {
  // The slash makes the whole top-level name match, not just its beginning.
  QString prefix = QString::fromLatin1(top) + '/';
  if (type.name().startsWith(prefix)) return true;
  for (const QString& parent : type.allAncestors()) {
    if (parent.startsWith(prefix)) return true;
  }
  return false;
}

}  // namespace

std::string MimeKinds::section(const std::string& name) const {
  QMimeType type = typeOf(name);
  if (!type.isValid()) return "Other";
  if (isTop(type, "video")) return "Video";
  if (isTop(type, "image")) return "Images";
  if (isTop(type, "audio")) return "Audio";
  static const char* const archives[] = {"application/zip", "application/x-tar",
                                         "application/x-compressed-tar", "application/gzip",
                                         "application/x-7z-compressed", "application/vnd.rar",
                                         "application/x-xz", "application/x-bzip2",
                                         "application/x-cd-image", "application/x-apple-diskimage",
                                         "application/x-raw-disk-image"};
  for (const char* archive : archives) {
    if (is(type, archive)) return "Archives";
  }
  static const char* const code[] = {"text/x-csrc", "text/x-c++src", "text/x-chdr",
                                     "text/x-python", "text/x-python3", "application/javascript",
                                     "text/javascript", "text/x-java", "text/rust", "text/x-go",
                                     "application/x-shellscript", "text/x-ruby", "text/x-swift",
                                     "text/x-kotlin", "application/x-php", "text/x-objcsrc",
                                     "application/typescript", "application/sql"};
  // Must come before the text test below: main.c has the type text/x-csrc, which would otherwise
  // land in "Documents".
  for (const char* language : code) {
    if (is(type, language)) return "Code";
  }
  // For "application/" only the type's own name counts, while text may also come from an ancestor.
  // What is left, such as a font/ type without a text ancestor, is "Other".
  if (isTop(type, "text") || type.name().startsWith("application/")) return "Documents";
  return "Other";
}

std::string MimeKinds::description(const std::string& name) const {
  QMimeType type = typeOf(name);
  // Without a known type the description is empty, whereas section still answers "Other".
  if (!type.isValid()) return {};
  return type.comment().toStdString();
}

}  // namespace brevanto::search
