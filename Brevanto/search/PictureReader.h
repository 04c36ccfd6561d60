// What the picture index asks of the platform about one picture: a thumbnail of at most 1024
// pixels with the orientation applied, the date it was taken, labels of what it shows and the
// lines of text written in it, each with a confidence from 0 to 1, and the small JPEG the
// index stores; and the lines of a picture already in memory (a scanned page of a PDF).
// Implementations keep no state between calls and may run on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "DriveCore/common/Bytes.h"

namespace brevanto::search {

class PictureReader {
 public:
  struct Found {
    std::string text;
    double confidence = 0;
  };
  struct Picture {
    std::optional<double> taken;   // seconds since 1970, from the EXIF original date
    std::vector<Found> labels;     // in the classifier's order
    std::vector<Found> lines;      // each line's best reading
    std::optional<drive::Bytes> thumb;  // JPEG, longest side 240, quality 0.72
  };
  // One byte a pixel, 0 black to 255 white, `stride` bytes a row; not owned.
  struct GreyPicture {
    int width = 0;
    int height = 0;
    int stride = 0;
    const std::uint8_t* pixels = nullptr;
  };
  virtual ~PictureReader() = default;
  // None when the file cannot be opened or decoded.
  virtual std::optional<Picture> read(const std::string& path) = 0;
  // The lines of text written in the picture, each line's best reading, at the picture's own
  // size. A reader that reads no text gives none.
  virtual std::vector<Found> readLines(const GreyPicture&) const { return {}; }
};

}  // namespace brevanto::search
