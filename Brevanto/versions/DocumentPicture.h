// The preview pane's picture of a document that Qt's image readers cannot read: a PDF's first
// page drawn by poppler, or the beginning of a text document (plain text, RTF, Word, OpenDocument)
// set on a white page. Blocking; any thread.
#pragma once

#include <QImage>
#include <QSize>
#include <optional>
#include <string>

namespace brevanto {

// Fits within `bound` pixels, keeping the page's shape; none when the file is no such
// document, is locked or damaged, or holds no text.
std::optional<QImage> documentPicture(const std::string& path, QSize bound);

}  // namespace brevanto
