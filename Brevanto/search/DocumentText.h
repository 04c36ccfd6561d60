// The readers of document formats behind readText: each gives the document's raw text (lines
// separated by line feeds), or none when the file is not a readable document of its kind.
// Blocking; any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace brevanto::search {

class PictureReader;

// PDF through poppler: pages 0 to 399, each page's words in reading order with its line ends
// and a line feed, stopping once the text passes 400,000 bytes. A page without text of its own
// (a scan) is read by `pictures` when given, at most 60 of them. A locked or broken document
// gives none.
std::optional<std::string> pdfText(const std::string& path,
                                   const PictureReader* pictures = nullptr);
// docx or odt, unpacked with libarchive, read with pugixml: the body (word/document.xml,
// content.xml) with its footnotes, comments, text boxes, headers and footers (Word's parts of
// their own, the OpenDocument's page styles), not what change tracking deleted.
std::optional<std::string> officeText(const std::string& path, const std::string& extension);
// RTF: plain text of the body; font tables, pictures and other destinations are skipped.
std::optional<std::string> rtfText(const std::string& path);
// RTF text already in memory (the reader above, and its tests).
std::string rtfToText(const std::string& rtf);
// Word 97-2003 .doc through Debian's antiword, started without a shell and killed after the
// time limit. No antiword, a failure or a time-out give none.
std::optional<std::string> wordText(const std::string& path,
                                    std::chrono::milliseconds limit = std::chrono::seconds(20));
// Where antiword is looked for; tests point it elsewhere.
void setAntiwordPath(const std::string& path);

}  // namespace brevanto::search
