// Files the search tests make: documents written with Qt, LibreOffice-shaped zips, and a
// catalog beside a plain folder that stands in for the mounted drive.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "DriveCore/catalog/Catalog.h"

namespace search_test {

void writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);
// A PDF of `pages` pages; page i (from 1) says "page <i> <word>".
void writePdf(const std::string& path, int pages, const std::string& word);
// The bytes of a one-page PDF set as a typesetter sets it, in Helvetica: every line justified
// by widened spaces, the columns side by side and drawn line by line across them, so only a
// reader that follows the columns reads a column's lines one after another. Hyphens stand
// where the lines hold them.
std::string typesetPdf(const std::vector<std::vector<std::string>>& columns);
// The bytes of a one-page PDF of UTF-8 lines in a font that is not in the file, known only by
// its map from codes to characters (as a PDF set in a Chinese font not installed here).
std::string unicodePdf(const std::vector<std::string>& lines);
// A one-page PDF that is only a picture of the lines, as a scanner makes it: drawn with Qt,
// wrapped by img2pdf. No text layer.
void writeScannedPdf(const std::string& path, const std::vector<std::string>& lines);
// A zip holding the named entries (docx and odt are zips).
void writeZip(const std::string& path, const std::map<std::string, std::string>& entries);
void writeDocx(const std::string& path, const std::vector<std::string>& paragraphs);
void writeOdt(const std::string& path, const std::vector<std::string>& paragraphs);

// A catalog of folders and files mirrored by a plain folder (the "mount").
class DriveMirror {
 public:
  DriveMirror(std::string catalogPath, std::string mount);
  // Makes the file (and its folders) in both, with the modify time in nanoseconds.
  drive::ItemRecord file(const std::string& path, const std::string& bytes, std::int64_t mtime);
  drive::ItemID folder(const std::string& path);
  drive::Catalog& catalog() { return catalog_; }
  const std::string& mount() const { return mount_; }

 private:
  drive::Catalog catalog_;
  std::string mount_;
  std::map<std::string, drive::ItemID> folders_;
};

}  // namespace search_test
