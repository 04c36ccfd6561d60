// The emblems as drawn at build time, probed where the badge's geometry puts its parts: clear
// corners, a white ring, the blue disc (at 0.45 opacity over white while coming down) and the
// white arrow, at every size installed.
#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <cmath>
#include <fstream>
#include <string>

namespace {

struct Image {
  int size = 0;
  std::vector<unsigned char> rgba;

  // The pixel under a point of the 64-unit badge, whose origin is at the bottom left.
  std::array<int, 4> at(double x, double y) const {
    const int px = static_cast<int>(x * size / 64), py = static_cast<int>((64 - y) * size / 64);
    const unsigned char* p = &rgba[(static_cast<std::size_t>(py) * size + px) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
};

Image load(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Image out;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return out;
  image.format = PNG_FORMAT_RGBA;
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr) ||
      image.width != image.height) {
    png_image_free(&image);
    return {};
  }
  out.size = static_cast<int>(image.width);
  return out;
}

void expectColour(const std::array<int, 4>& got, const std::array<int, 4>& want,
                  const std::string& where) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 12) << where << " channel " << i;
}

TEST(Emblems, EachSizeShowsTheBadgesParts) {
  const std::array<int, 4> clear{0, 0, 0, 0}, white{255, 255, 255, 255};
  // 0, 0.443, 0.89 in full, and the same at 0.45 opacity over the white disc beneath.
  const std::array<int, 4> blue{0, 113, 227, 255}, paleBlue{140, 191, 242, 255};
  for (const auto& [name, disc] :
       {std::pair{"emblem-orvane-kept", blue}, std::pair{"emblem-orvane-keeping", paleBlue}}) {
    for (int size : {16, 22, 24, 32, 48, 64, 128}) {
      const std::string path = std::string(GLIMMARK_EMBLEMS) + "/" + std::to_string(size) + "x" +
                               std::to_string(size) + "/emblems/" + name + ".png";
      const Image image = load(path);
      ASSERT_EQ(image.size, size) << path;
      expectColour(image.at(1, 1), clear, path + " corner");
      expectColour(image.at(18, 40), disc, path + " disc");
      if (size >= 32) {
        expectColour(image.at(6.8, 32), white, path + " ring");
        expectColour(image.at(32, 35), white, path + " arrow");
        expectColour(image.at(32, 60.5), clear, path + " above the ring");
      }
    }
    std::ifstream svg(std::string(GLIMMARK_EMBLEMS) + "/scalable/emblems/" + name + ".svg");
    EXPECT_TRUE(svg.good()) << name;
  }
}

}  // namespace
