// File types come from the freedesktop shared MIME database by the name's last extension only;
// a type is judged by itself and every type it inherits from.
#include <QMimeDatabase>
#include <QMimeType>
#include <QString>
#include <QStringList>

#include "Brevanto/panel/PanelModel.h"

namespace brevanto::panel {

namespace {

// The database's answer for the extension alone, or none for a name without one or an
// extension it does not know.
std::optional<QMimeType> typeOf(const std::string& name) {
  const auto dot = name.find_last_of('.');
  if (dot == std::string::npos || dot + 1 == name.size()) return std::nullopt;
  static const QMimeDatabase database;
  // Only the last extension counts: "a.tar.gz" is a gzip file, as the name's type says.
  const QString probe = QStringLiteral("x.") + QString::fromStdString(name.substr(dot + 1));
  const QList<QMimeType> types = database.mimeTypesForFileName(probe);
  if (types.isEmpty()) return std::nullopt;
  return types.first();
}

// The type and all its ancestors.
QStringList lineage(const QMimeType& type) {
  QStringList names{type.name()};
  names += type.allAncestors();
  return names;
}

bool anyStartsWith(const QStringList& names, const char* prefix) {
  for (const QString& name : names)
    if (name.startsWith(QLatin1String(prefix))) return true;
  return false;
}

bool anyOf(const QStringList& names, std::initializer_list<const char*> wanted) {
  for (const char* one : wanted)
    if (names.contains(QLatin1String(one))) return true;
  return false;
}

bool isArchive(const QStringList& names) {
  return anyOf(names, {"application/zip",
                       "application/x-tar",
                       "application/gzip",
                       "application/x-bzip",
                       "application/x-bzip2",
                       "application/x-xz",
                       "application/zstd",
                       "application/x-7z-compressed",
                       "application/vnd.rar",
                       "application/x-rar",
                       "application/x-compressed-tar",
                       "application/x-archive",
                       "application/x-cpio",
                       "application/x-lzma",
                       "application/x-compress",
                       "application/x-zstd-compressed-tar",
                       "application/x-cd-image",
                       "application/x-raw-disk-image",
                       "application/x-apple-diskimage",
                       "application/vnd.efi.img",
                       "application/vnd.efi.iso"});
}

bool isSourceCode(const QStringList& names) {
  for (const QString& name : names) {
    // C, C++, headers, Java, Go, Rust, Python, shell and the like are text/x-<lang>src or
    // scripts in the database.
    if (name.startsWith(QLatin1String("text/x-")) &&
        (name.endsWith(QLatin1String("src")) || name.endsWith(QLatin1String("hdr")) ||
         name.endsWith(QLatin1String("script"))))
      return true;
  }
  return anyOf(names, {"application/x-executable-script", "application/x-shellscript",
                       "text/x-python", "text/x-python3", "text/x-java", "text/x-go", "text/rust",
                       "text/x-ruby", "application/x-php", "application/javascript",
                       "text/javascript", "application/x-perl", "text/x-csharp", "text/x-swift",
                       "text/x-kotlin", "text/x-objcsrc", "application/typescript"});
}

}  // namespace

std::string fileSymbol(const std::string& name) {
  const auto type = typeOf(name);
  if (!type) return "doc";
  const QStringList names = lineage(*type);
  if (anyStartsWith(names, "video/")) return "play.fill";
  if (anyStartsWith(names, "image/")) return "photo";
  if (anyStartsWith(names, "audio/")) return "waveform";
  if (isArchive(names)) return "shippingbox";
  if (isSourceCode(names)) return "chevron.left.forwardslash.chevron.right";
  if (anyOf(names, {"inode/directory"})) return "folder";
  return "doc";
}

std::string fileKind(const std::string& name) {
  const auto type = typeOf(name);
  if (!type) return {};
  QString comment = type->comment();
  if (comment.isEmpty()) return {};
  comment[0] = comment[0].toUpper();
  return comment.toStdString();
}

}  // namespace brevanto::panel
