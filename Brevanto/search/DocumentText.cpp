#include "Brevanto/search/DocumentText.h"

#include <archive.h>
#include <archive_entry.h>
#include <poppler-document.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <pugixml.hpp>
#include <sstream>
#include <vector>

#include "Brevanto/search/PictureReader.h"
#include "Brevanto/search/PlainText.h"
#include "DriveCore/platform/ChildProcess.h"

namespace brevanto::search {

namespace {

constexpr std::size_t kMaxPdfBytes = 400'000;
constexpr int kMaxPdfPages = 400;
// Pages without text read as pictures, at most, in one document: reading one costs a second.
constexpr int kMostPicturePages = 60;
// Scans are read at the resolution scanners make them (dots per inch), their longest side at
// most this many pixels (an A3 page): ten-point text then stands some 28 pixels high. Drawn at
// 150, recognition missed a third more words; at 300 it read no better.
constexpr double kScanResolution = 200;
constexpr double kLongestScanPixels = 3400;
// What the picture index keeps of recognised lines.
constexpr double kLeastLineConfidence = 0.4;
// A document's XML part larger than this is not a document anyone wrote by hand.
constexpr la_int64_t kMaxXmlBytes = 64 * 1024 * 1024;
constexpr std::size_t kMaxRtfBytes = 32 * 1024 * 1024;
constexpr std::size_t kMaxToolOutput = 8 * 1024 * 1024;

std::mutex antiwordLock;  // guards antiwordPath
std::string antiwordPath = "/usr/bin/antiword";

// Collects the text of a Word document's part: paragraphs end in line feeds, tabs become
// spaces. What change tracking deleted or moved away is not the document's, nor is the
// fallback copy of a text box kept for older programs.
void collectWord(const pugi::xml_node& node, std::string& out) {
  for (pugi::xml_node child : node.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
      const std::string_view parent = node.name();
      if (parent == "w:t" || parent == "m:t") out += child.value();
      continue;
    }
    if (child.type() != pugi::node_element) continue;
    const std::string_view name = child.name();
    if (name == "w:del" || name == "w:delText" || name == "w:moveFrom" || name == "w:instrText" ||
        name == "mc:Fallback")
      continue;
    if (name == "w:tab") out += ' ';
    if (name == "w:br" || name == "w:cr") out += '\n';
    if (name == "w:noBreakHyphen") out += '-';
    // A text box sits inside the paragraph that holds it: its lines are lines of their own.
    if (name == "w:txbxContent") out += '\n';
    collectWord(child, out);
    if (name == "w:p" || name == "w:txbxContent") out += '\n';
  }
}

// The same for an OpenDocument, whose text is every character inside its paragraphs. The
// regions change tracking keeps (deleted paragraphs with who deleted them and when) are not
// the document's text; a comment's author and date are not its words.
void collectOpenDocument(const pugi::xml_node& node, std::string& out) {
  for (pugi::xml_node child : node.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
      out += child.value();
      continue;
    }
    if (child.type() != pugi::node_element) continue;
    const std::string_view name = child.name();
    if (name == "text:tracked-changes" || name == "office:change-info" || name == "dc:creator" ||
        name == "dc:date" || name == "meta:creator-initials")
      continue;
    if (name == "text:s" || name == "text:tab") out += ' ';
    if (name == "text:line-break") out += '\n';
    // A footnote, a comment or a frame (a text box, a picture's title) sits inside the
    // sentence that holds it: its words are words of their own, not glued to the words around.
    const bool inside = name == "text:note" || name == "text:note-citation" ||
                        name == "office:annotation" || name == "draw:frame";
    if (inside) out += ' ';
    collectOpenDocument(child, out);
    if (inside) out += ' ';
    if (name == "text:p" || name == "text:h") out += '\n';
  }
}

// Where a part of an office document stands among its texts; none for a part without text.
// Word keeps notes, comments, headers and footers in parts of their own, after the body.
std::optional<int> partRank(std::string_view name, bool odt) {
  if (odt) {
    if (name == "content.xml") return 0;
    if (name == "styles.xml") return 1;  // headers and footers of the page styles
    return std::nullopt;
  }
  if (name == "word/document.xml") return 0;
  if (name == "word/footnotes.xml") return 1;
  if (name == "word/endnotes.xml") return 2;
  if (name == "word/comments.xml") return 3;
  auto numbered = [&](std::string_view stem) {
    if (!name.starts_with(stem) || !name.ends_with(".xml")) return false;
    const std::string_view number = name.substr(stem.size(), name.size() - stem.size() - 4);
    return std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (numbered("word/header")) return 4;
  if (numbered("word/footer")) return 5;
  return std::nullopt;
}

// The text of one part.
std::string partText(const pugi::xml_document& document, bool odt, int rank) {
  std::string text;
  if (!odt) {
    collectWord(document, text);
  } else if (rank == 1) {
    // Beside the headers and footers, the styles' part holds only formats.
    for (const pugi::xml_node& styles : document.children())
      for (const pugi::xml_node& master : styles.children("office:master-styles"))
        collectOpenDocument(master, text);
  } else {
    collectOpenDocument(document, text);
  }
  return text;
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

// The text written on a page that has no text of its own (a scanned page), read as the
// picture it is: drawn in grey at a resolution text recognition reads well, and handed to the
// picture reader. The lines kept are those the picture index keeps.
std::string pictureWords(const poppler::page& page, const PictureReader& pictures) {
  const poppler::rectf box = page.page_rect();
  const double longest = std::max(box.width(), box.height()) / 72.0;  // inches
  if (longest <= 0) return {};
  const double resolution = std::min(kScanResolution, kLongestScanPixels / longest);
  poppler::page_renderer renderer;
  renderer.set_image_format(poppler::image::format_gray8);
  renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
  renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
  const poppler::image drawn = renderer.render_page(&page, resolution, resolution);
  if (!drawn.is_valid() || drawn.format() != poppler::image::format_gray8) return {};
  const PictureReader::GreyPicture grey{drawn.width(), drawn.height(), drawn.bytes_per_row(),
                                        reinterpret_cast<const std::uint8_t*>(drawn.const_data())};
  std::string text;
  for (const PictureReader::Found& line : pictures.readLines(grey)) {
    if (line.confidence < kLeastLineConfidence) continue;
    text += line.text;
    text += '\n';
  }
  return text;
}

}  // namespace

std::optional<std::string> pdfText(const std::string& path, const PictureReader* pictures) {
  std::unique_ptr<poppler::document> document(poppler::document::load_from_file(path));
  if (!document || document->is_locked()) return std::nullopt;
  std::string text;
  int pages = std::min(document->pages(), kMaxPdfPages);
  int pictured = 0;
  for (int i = 0; i < pages; ++i) {
    std::unique_ptr<poppler::page> page(document->create_page(i));
    if (!page) continue;
    std::string words = pageWords(*page);
    if (words.empty() && pictures != nullptr && pictured < kMostPicturePages) {
      ++pictured;
      words = pictureWords(*page, *pictures);
    }
    if (words.empty()) continue;
    text += words;
    text += '\n';
    if (text.size() > kMaxPdfBytes) break;
  }
  return text;
}

std::optional<std::string> officeText(const std::string& path, const std::string& extension) {
  const bool odt = extension == "odt";
  // (rank, part name) -> its text; the body has rank 0.
  std::map<std::pair<int, std::string>, std::string> texts;
  bool body = false;
  std::unique_ptr<archive, int (*)(archive*)> reader(archive_read_new(), archive_read_free);
  if (!reader) return std::nullopt;
  archive_read_support_format_zip(reader.get());
  if (archive_read_open_filename(reader.get(), path.c_str(), 64 * 1024) != ARCHIVE_OK) {
    return std::nullopt;
  }
  archive_entry* entry = nullptr;
  while (archive_read_next_header(reader.get(), &entry) == ARCHIVE_OK) {
    const char* named = archive_entry_pathname(entry);
    const std::string name = named ? named : "";
    const std::optional<int> rank = partRank(name, odt);
    if (!rank) continue;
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
      if (*rank == 0) return std::nullopt;
      continue;  // a damaged note, header or comment leaves the body's words
    }
    body = body || *rank == 0;
    texts[{*rank, name}] = partText(document, odt, *rank);
  }
  if (!body) return std::nullopt;  // no body: not a document of this kind
  std::string text;
  for (const auto& [part, piece] : texts) {
    if (!text.empty()) text += '\n';
    text += piece;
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
          emit(windows1252(static_cast<unsigned char>(value)));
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
