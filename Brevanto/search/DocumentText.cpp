#include "Brevanto/search/DocumentText.h"

#include <archive.h>
#include <archive_entry.h>
#include <poppler-document.h>
#include <poppler-page.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <pugixml.hpp>
#include <sstream>
#include <vector>

#include "DriveCore/platform/ChildProcess.h"

namespace brevanto::search {

namespace {

constexpr std::size_t kMaxPdfBytes = 400'000;
constexpr int kMaxPdfPages = 400;
// A document's XML part larger than this is not a document anyone wrote by hand.
constexpr la_int64_t kMaxXmlBytes = 64 * 1024 * 1024;
constexpr std::size_t kMaxRtfBytes = 32 * 1024 * 1024;
constexpr std::size_t kMaxToolOutput = 8 * 1024 * 1024;

std::mutex antiwordLock;  // guards antiwordPath
std::string antiwordPath = "/usr/bin/antiword";

// Collects the text of a Word or OpenDocument body: paragraphs end in line feeds, tabs and
// spaces become spaces.
void collect(const pugi::xml_node& node, bool odt, std::string& out) {
  for (pugi::xml_node child : node.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
      std::string_view parent = node.name();
      if (odt || parent == "w:t") out += child.value();
      continue;
    }
    if (child.type() != pugi::node_element) continue;
    std::string_view name = child.name();
    if (!odt) {
      if (name == "w:tab") out += ' ';
      if (name == "w:br" || name == "w:cr") out += '\n';
      // Deleted text of tracked changes is not part of the document.
      if (name == "w:delText" || name == "w:instrText") continue;
      collect(child, odt, out);
      if (name == "w:p") out += '\n';
    } else {
      if (name == "text:s" || name == "text:tab") out += ' ';
      if (name == "text:line-break") out += '\n';
      if (name == "office:annotation") continue;
      // A footnote sits inside the sentence that cites it: its number and its text are words
      // of their own, not glued to the words around them.
      if (name == "text:note" || name == "text:note-citation") out += ' ';
      collect(child, odt, out);
      if (name == "text:note" || name == "text:note-citation") out += ' ';
      if (name == "text:p" || name == "text:h") out += '\n';
    }
  }
}

// The Windows-1252 characters of bytes 0x80 to 0x9F; the rest of the range is Latin-1.
const char32_t kCp1252[32] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                              0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                              0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                              0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

void appendUtf8(std::string& out, char32_t c) {
  if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c <= 0x10FFFF) {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Whether two words of a page sit on one line: across the line's direction they overlap by
// more than half the smaller one (a raised footnote mark is a line of its own).
bool sameLine(const poppler::text_box& a, const poppler::text_box& b) {
  if (a.rotation() != b.rotation()) return false;
  const poppler::rectf r = a.bbox();
  const poppler::rectf s = b.bbox();
  const bool across = a.rotation() % 2 == 0;  // lines run along x: compare y
  const double from = across ? r.y() : r.x();
  const double to = from + (across ? r.height() : r.width());
  const double otherFrom = across ? s.y() : s.x();
  const double otherTo = otherFrom + (across ? s.height() : s.width());
  const double overlap = std::min(to, otherTo) - std::max(from, otherFrom);
  return overlap > 0.5 * std::min(to - from, otherTo - otherFrom);
}

// A page's words in poppler's reading order (columns one after another), a space where the
// page has one and a line feed where the next word starts another line. The page's own text
// either keeps columns side by side or, in reading order, drops a line-end hyphen even when
// it is the word's own; the words keep every hyphen where it stood for finishText.
std::string pageWords(const poppler::page& page) {
  std::string text;
  const std::vector<poppler::text_box> words = page.text_list();
  for (std::size_t i = 0; i < words.size(); ++i) {
    const poppler::byte_array word = words[i].text().to_utf8();
    text.append(word.begin(), word.end());
    if (i + 1 == words.size()) break;
    if (!sameLine(words[i], words[i + 1])) {
      text += '\n';
    } else if (words[i].has_space_after()) {
      text += ' ';
    }
    if (text.size() > kMaxPdfBytes) break;
  }
  return text;
}

}  // namespace

std::optional<std::string> pdfText(const std::string& path) {
  std::unique_ptr<poppler::document> document(poppler::document::load_from_file(path));
  if (!document || document->is_locked()) return std::nullopt;
  std::string text;
  int pages = std::min(document->pages(), kMaxPdfPages);
  for (int i = 0; i < pages; ++i) {
    std::unique_ptr<poppler::page> page(document->create_page(i));
    if (!page) continue;
    std::string words = pageWords(*page);
    if (words.empty()) continue;
    text += words;
    text += '\n';
    if (text.size() > kMaxPdfBytes) break;
  }
  return text;
}

std::optional<std::string> officeText(const std::string& path, const std::string& extension) {
  const bool odt = extension == "odt";
  // A Word document keeps its footnotes and endnotes in parts of their own; they follow the
  // body. An OpenDocument keeps them in the body, where they are cited.
  const std::vector<std::string> parts =
      odt ? std::vector<std::string>{"content.xml"}
          : std::vector<std::string>{"word/document.xml", "word/footnotes.xml",
                                     "word/endnotes.xml"};
  std::vector<std::optional<std::string>> texts(parts.size());
  std::unique_ptr<archive, int (*)(archive*)> reader(archive_read_new(), archive_read_free);
  if (!reader) return std::nullopt;
  archive_read_support_format_zip(reader.get());
  if (archive_read_open_filename(reader.get(), path.c_str(), 64 * 1024) != ARCHIVE_OK) {
    return std::nullopt;
  }
  archive_entry* entry = nullptr;
  while (archive_read_next_header(reader.get(), &entry) == ARCHIVE_OK) {
    const auto part = std::find(parts.begin(), parts.end(), archive_entry_pathname(entry));
    if (part == parts.end()) continue;
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > kMaxXmlBytes) {
      return std::nullopt;
    }
    std::string xml;
    char buffer[64 * 1024];
    while (true) {
      la_ssize_t n = archive_read_data(reader.get(), buffer, sizeof buffer);
      if (n < 0) return std::nullopt;
      if (n == 0) break;
      xml.append(buffer, static_cast<std::size_t>(n));
      if (static_cast<la_int64_t>(xml.size()) > kMaxXmlBytes) return std::nullopt;
    }
    pugi::xml_document document;
    if (!document.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_ws_pcdata)) {
      if (part == parts.begin()) return std::nullopt;
      continue;  // damaged notes leave the body's words
    }
    std::string text;
    collect(document, odt, text);
    texts[static_cast<std::size_t>(part - parts.begin())] = std::move(text);
  }
  if (!texts.front()) return std::nullopt;  // no body: not a document of this kind
  std::string text;
  for (const auto& piece : texts) {
    if (!piece) continue;
    if (!text.empty()) text += '\n';
    text += *piece;
  }
  return text;
}

std::string rtfToText(const std::string& rtf) {
  // Groups whose text is not the document's: tables, pictures, fields' instructions, ...
  static const char* const kSkipped[] = {
      "fonttbl", "colortbl", "stylesheet", "info", "pict", "header", "footer", "headerl",
      "headerr", "footerl", "footerr", "footnote", "fldinst", "object", "listtable",
      "listoverridetable", "rsidtbl", "generator", "xmlnstbl", "themedata", "colorschememapping",
      "latentstyles", "datastore", "filetbl", "revtbl", "pgdsctbl", "bkmkstart", "bkmkend"};
  struct Group {
    bool skip = false;
    int unicodeSkip = 1;
  };
  std::vector<Group> groups{Group{}};
  std::string out;
  int pendingSkip = 0;  // fallback characters still to drop after a \u
  std::size_t i = 0;
  const std::size_t n = rtf.size();
  auto emit = [&](char32_t c) {
    if (groups.back().skip) return;
    if (pendingSkip > 0) {
      --pendingSkip;
      return;
    }
    appendUtf8(out, c);
  };
  while (i < n) {
    char c = rtf[i];
    if (c == '{') {
      groups.push_back(groups.back());
      pendingSkip = 0;
      ++i;
    } else if (c == '}') {
      if (groups.size() > 1) groups.pop_back();
      pendingSkip = 0;
      ++i;
    } else if (c == '\\') {
      ++i;
      if (i >= n) break;
      char d = rtf[i];
      if (d == '\\' || d == '{' || d == '}') {
        emit(static_cast<unsigned char>(d));
        ++i;
      } else if (d == '\'') {
        if (i + 2 < n && isHex(rtf[i + 1]) && isHex(rtf[i + 2])) {
          unsigned value = static_cast<unsigned>(std::stoul(rtf.substr(i + 1, 2), nullptr, 16));
          emit(value >= 0x80 && value < 0xA0 ? kCp1252[value - 0x80] : value);
          i += 3;
        } else {
          ++i;
        }
      } else if (d == '*') {
        groups.back().skip = true;
        ++i;
      } else if (d == '~') {
        emit(0xA0);
        ++i;
      } else if (d == '-' || d == '_') {
        ++i;
      } else if (d == '\n' || d == '\r') {
        emit('\n');
        ++i;
      } else if (std::isalpha(static_cast<unsigned char>(d))) {
        std::size_t start = i;
        while (i < n && std::isalpha(static_cast<unsigned char>(rtf[i]))) ++i;
        std::string word = rtf.substr(start, i - start);
        std::optional<long> number;
        std::size_t numberStart = i;
        if (i < n && (rtf[i] == '-' || std::isdigit(static_cast<unsigned char>(rtf[i])))) {
          ++i;
          while (i < n && std::isdigit(static_cast<unsigned char>(rtf[i]))) ++i;
          try {
            number = std::stol(rtf.substr(numberStart, i - numberStart));
          } catch (...) {
            number = 0;
          }
        }
        if (i < n && rtf[i] == ' ') ++i;  // the delimiter belongs to the control word
        if (word == "par" || word == "line" || word == "row" || word == "sect" ||
            word == "page") {
          emit('\n');
        } else if (word == "tab" || word == "cell") {
          emit(' ');
        } else if (word == "uc" && number) {
          groups.back().unicodeSkip = static_cast<int>(std::max(0L, *number));
        } else if (word == "u" && number) {
          long value = *number < 0 ? *number + 65536 : *number;
          emit(static_cast<char32_t>(value));
          pendingSkip = groups.back().unicodeSkip;
        } else if (word == "emdash") {
          emit(0x2014);
        } else if (word == "endash") {
          emit(0x2013);
        } else if (word == "bullet") {
          emit(0x2022);
        } else if (word == "lquote") {
          emit(0x2018);
        } else if (word == "rquote") {
          emit(0x2019);
        } else if (word == "ldblquote") {
          emit(0x201C);
        } else if (word == "rdblquote") {
          emit(0x201D);
        } else if (word == "bin" && number && *number > 0) {
          i += std::min<std::size_t>(static_cast<std::size_t>(*number), n - i);
        } else {
          for (const char* skipped : kSkipped) {
            if (word == skipped) groups.back().skip = true;
          }
        }
      } else {
        ++i;
      }
    } else if (c == '\n' || c == '\r') {
      ++i;  // raw line ends are not text in RTF
    } else {
      emit(static_cast<unsigned char>(c));
      ++i;
    }
  }
  return out;
}

std::optional<std::string> rtfText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string rtf;
  rtf.resize(kMaxRtfBytes);
  file.read(rtf.data(), static_cast<std::streamsize>(rtf.size()));
  rtf.resize(static_cast<std::size_t>(file.gcount()));
  if (rtf.rfind("{\\rtf", 0) != 0) return std::nullopt;
  return rtfToText(rtf);
}

void setAntiwordPath(const std::string& path) {
  std::lock_guard<std::mutex> guard(antiwordLock);
  antiwordPath = path;
}

std::optional<std::string> wordText(const std::string& path, std::chrono::milliseconds limit) {
  drive::ChildRun run;
  {
    std::lock_guard<std::mutex> guard(antiwordLock);
    run.executable = antiwordPath;
  }
  // UTF-8 output, the file given after "--" so that no name is read as an option.
  run.arguments = {"-m", "UTF-8.txt", "-w", "0", "--", path};
  run.limit = limit;
  // One byte past the bound tells a tool that talked too much from one that stopped at it.
  run.keep = kMaxToolOutput + 1;
  const drive::ChildOutcome outcome = drive::runChild(run);
  // Ended for talking too much, or after: what it said is the text.
  if (outcome.output.size() > kMaxToolOutput) return outcome.output;
  if (!outcome.succeeded()) return std::nullopt;
  return outcome.output;
}

}  // namespace brevanto::search
