/*
 * Builds test documents byte by byte, without a PDF or office library, and mirrors a folder tree
 * into a catalog. The PDF builders compose numbered objects as strings and hand them to one
 * assembler, which works out the byte offsets; they return bytes and leave the writing to the
 * caller. The docx and odt writers wrap paragraphs in minimal XML and pass the parts to the zip
 * writer. DriveMirror keeps a catalog and a plain folder in step, creating missing parents on the
 * way down to a file.
 */
#include "SearchFixtures.h"

#include <archive.h>
#include <archive_entry.h>
#include <unicode/utf8.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace search_test {

namespace {

// A PDF file of the numbered objects, from 1, with its cross-reference table.
std::string pdfFile(const std::vector<std::string>& objects) {
  // This header is 9 bytes, so object 1's cross-reference entry reads 0000000009.
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // Taken before the object is appended, since the table must point at the first digit of "N 0
    // obj".
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t start = out.size();
  // Entry 0 heads the list of free objects, so the table holds one entry more than there are
  // objects, as does /Size below.
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    char line[32];
    // A cross-reference entry is exactly 20 bytes, which is why a space stands before the newline;
    // readers may seek by that width.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    out += line;
  }
  // The root is fixed as object 1, so callers must put the catalog first.
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(start) + "\n%%EOF\n";
  return out;
}

// /Length counts the bytes alone, not the newline put before endstream.
std::string streamObject(const std::string& bytes) {
  return "<< /Length " + std::to_string(bytes.size()) + " >>\nstream\n" + bytes + "\nendstream";
}

// Objects 1 to 3 of both PDFs. They refer ahead by number, so the caller must append the page's
// content next, as object 4, and the font F1 after it, as object 5.
const char* const kPageObjects[] = {
    "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    ("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Resources << /Font "
     "<< /F1 5 0 R >> >> >>")};

std::vector<char32_t> codePointsOf(const std::string& text) {
  std::vector<char32_t> points;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  std::int32_t i = 0;
  const auto length = static_cast<std::int32_t>(text.size());
  while (i < length) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    // U8_NEXT moves i on and gives a negative value for ill-formed UTF-8; those bytes are dropped.
    if (c >= 0) points.push_back(static_cast<char32_t>(c));
  }
  return points;
}

std::string hex4(unsigned value) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%04X", value);
  return digits;
}

}  // namespace

// Lines go into PDF string literals unescaped, so they must hold no backslash or unbalanced
// parenthesis. Columns may differ in length; a shorter one is skipped once it runs out.
std::string typesetPdf(const std::vector<std::vector<std::string>>& columns) {
  std::string content = "BT /F1 11 Tf\n";
  std::size_t lines = 0;
  for (const auto& column : columns) lines = std::max(lines, column.size());
  for (std::size_t line = 0; line < lines; ++line) {
    for (std::size_t c = 0; c < columns.size(); ++c) {
      if (line >= columns[c].size()) continue;
      // Wider spaces on every line but a column's last, as justified text has.
      const bool last = line + 1 == columns[c].size();
      // Tm sets an absolute position, so no piece depends on the one drawn before. Row 2 of the
      // second column, counting both from 0, lands at x 320, y 772.
      content += "1 0 0 1 " + std::to_string(40 + 280 * c) + " " + std::to_string(800 - 14 * line) +
                 " Tm " + (last ? "0" : "1.8") + " Tw (" + columns[c][line] + ") Tj\n";
    }
  }
  content += "ET";
  std::vector<std::string> objects(std::begin(kPageObjects), std::end(kPageObjects));
  objects.push_back(streamObject(content));
  objects.push_back(
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  return pdfFile(objects);
}

// Numbers the distinct characters from 1, writes the lines in those codes, then writes the map
// that turns codes back into characters.
std::string unicodePdf(const std::vector<std::string>& lines) {
  std::map<char32_t, unsigned> codes;
  // The first pass only collects characters, and emplace ignores repeats. Numbers follow once the
  // map is complete, in code point order: "cab" gives a=1, b=2, c=3 and is written as
  // <000300010002>.
  for (const auto& line : lines)
    for (char32_t c : codePointsOf(line)) codes.emplace(c, 0);
  unsigned next = 1;
  for (auto& [c, code] : codes) code = next++;
  std::string content = "BT /F1 12 Tf 14 TL 40 800 Td\n";
  for (const auto& line : lines) {
    content += "<";
    for (char32_t c : codePointsOf(line)) content += hex4(codes[c]);
    content += "> Tj T*\n";
  }
  content += "ET";
  std::string map =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def /CMapType 2 def\n"
      "1 begincodespacerange <0000> <FFFF> endcodespacerange\n" +
      std::to_string(codes.size()) + " beginbfchar\n";
  for (const auto& [c, code] : codes) {
    std::string target;
    if (c < 0x10000) {
      target = hex4(static_cast<unsigned>(c));
    } else {
      // Targets are UTF-16, so a character past U+FFFF becomes a surrogate pair: U+1F600 leaves v
      // = 0xF600 and is written D83DDE00.
      const unsigned v = static_cast<unsigned>(c) - 0x10000;
      target = hex4(0xD800 + (v >> 10)) + hex4(0xDC00 + (v & 0x3FF));
    }
    map += "<" + hex4(code) + "> <" + target + ">\n";
  }
  map += "endbfchar endcmap CMapName currentdict /CMap defineresource pop end end";
  std::vector<std::string> objects(std::begin(kPageObjects), std::end(kPageObjects));
  objects.push_back(streamObject(content));
  // The order of these pushes fixes the numbers named inside them: font 5, descendant 6, character
  // map 7, descriptor 8. The descriptor names no font file, so the character map is what ties
  // codes to text.
  objects.push_back(
      "<< /Type /Font /Subtype /Type0 /BaseFont /AbsentSans /Encoding /Identity-H "
      "/DescendantFonts [6 0 R] /ToUnicode 7 0 R >>");
  objects.push_back(
      "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /AbsentSans /CIDSystemInfo << /Registry "
      "(Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor 8 0 R /DW 1000 >>");
  objects.push_back(streamObject(map));
  objects.push_back(
      "<< /Type /FontDescriptor /FontName /AbsentSans /Flags 4 /FontBBox [0 -200 1000 800] "
      "/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 >>");
  return pdfFile(objects);
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  // Writing to a stream that failed to open leaves it failed, so this one check covers the open as
  // well.
  if (!out) throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// Entries are written in the map's order, sorted by name.
void writeZip(const std::string& path, const std::map<std::string, std::string>& entries) {
  archive* zip = archive_write_new();
  archive_write_set_format_zip(zip);
  if (archive_write_open_filename(zip, path.c_str()) != ARCHIVE_OK) {
    archive_write_free(zip);
    throw std::runtime_error("cannot write " + path);
  }
  for (const auto& [name, bytes] : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    // The size has to be set before the header is written, and the header must precede the data.
    archive_entry_set_size(entry, static_cast<la_int64_t>(bytes.size()));
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_write_header(zip, entry);
    archive_write_data(zip, bytes.data(), bytes.size());
    archive_entry_free(entry);
  }
  archive_write_close(zip);
  archive_write_free(zip);
}

// Paragraphs are placed in the XML as they are, so the caller must already have escaped & and <.
// The same holds for writeOdt.
void writeDocx(const std::string& path, const std::vector<std::string>& paragraphs) {
  std::string body;
  for (const auto& paragraph : paragraphs) {
    body += "<w:p><w:r><w:t xml:space=\"preserve\">" + paragraph + "</w:t></w:r></w:p>";
  }
  writeZip(path,
           {{"[Content_Types].xml", "<?xml version=\"1.0\"?><Types/>"},
            {"word/document.xml",
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document "
             "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
                 body + "</w:body></w:document>"}});
}

void writeOdt(const std::string& path, const std::vector<std::string>& paragraphs) {
  std::string body;
  for (const auto& paragraph : paragraphs) body += "<text:p>" + paragraph + "</text:p>";
  writeZip(path, {{"mimetype", "application/vnd.oasis.opendocument.text"},
                  {"content.xml",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content "
                   "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                   "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body>"
                   "<office:text>" +
                       body + "</office:text></office:body></office:document-content>"}});
}

DriveMirror::DriveMirror(std::string catalogPath, std::string mount)
    : catalog_(catalogPath), mount_(std::move(mount)) {}

// Works up the path by recursion until it meets a known folder or the root, then inserts on the
// way back: "a/b" first makes "a", then "b" inside it. folders_ keeps a second request from
// inserting the folder again.
drive::ItemID DriveMirror::folder(const std::string& path) {
  if (path.empty()) return drive::Catalog::rootID;
  if (auto found = folders_.find(path); found != folders_.end()) return found->second;
  std::size_t slash = path.rfind('/');
  drive::ItemID parent = folder(slash == std::string::npos ? "" : path.substr(0, slash));
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  auto item = catalog_.insert(parent, name, drive::ItemType::directory, 0755, std::nullopt,
                              drive::ItemState::clean);
  std::filesystem::create_directories(mount_ + "/" + path);
  folders_[path] = item.id;
  return item.id;
}

drive::ItemRecord DriveMirror::file(const std::string& path, const std::string& bytes,
                                    std::int64_t mtime) {
  std::size_t slash = path.rfind('/');
  drive::ItemID parent = folder(slash == std::string::npos ? "" : path.substr(0, slash));
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // Writing a path again updates the item already there, so its ID stays the same.
  auto existing = catalog_.lookup(parent, name);
  drive::ItemRecord item = existing ? *existing
                                    : catalog_.insert(parent, name, drive::ItemType::file, 0644,
                                                      std::nullopt, drive::ItemState::clean);
  item.size = bytes.size();
  item.modifyTime = mtime;
  item.birthTime = mtime;
  // Sixteen copies of the ID's low byte: ID 258 gives sixteen bytes of 2. It does not depend on
  // the bytes, so a rewritten file keeps it, and the change shows in the size and modify time.
  item.contentID = drive::Bytes(16, static_cast<std::uint8_t>(item.id & 0xff));
  item.contentSize = bytes.size();
  catalog_.update(item);
  // For a file at the root, folder() returns before creating a directory, so writeFile is what
  // makes the mount folder.
  writeFile(mount_ + "/" + path, bytes);
  return item;
}

}  // namespace search_test
