// The picture reader over Linux parts: Qt's image readers decode (with the HEIF and other
// plug-ins where installed), libexif gives the date taken, Tesseract reads the text; a picture
// that reads unsure and that Tesseract's orientation detection finds turned is read again
// upright, and so is a scanned page of a PDF. Debian has no image classifier, so labels always
// come back empty. Any thread; keeps no state.
#pragma once

#include "Brevanto/search/PictureReader.h"

namespace brevanto::search {

class QtPictureReader : public PictureReader {
 public:
  std::optional<Picture> read(const std::string& path) override;
  std::vector<Found> readLines(const GreyPicture& picture) const override;
};

}  // namespace brevanto::search
