// Packing and unpacking an app folder (1 GiB in 20,000 files) with the app-backup archive
// layer beside Info-ZIP's zip/unzip and bsdtar, one run each, on the same disk. Prints
// seconds, speed relative to zip/unzip and archive sizes. Not a Google Benchmark: each step
// is one timed run of a whole-tree operation, as the archive tools are measured.
//
//   ./bench_app_archive [files] [total MiB]      (defaults 20000 and 1024)
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "DriveCore/appbackup/ZipArchive.h"
#include "Scratch.h"

namespace fs = std::filesystem;

namespace {

// App data is part text (settings, logs, JSON, databases with text) and part already packed
// (images, caches of media): half of the files are words, half random bytes.
void makeAppFolder(const std::string& root, int files, std::uint64_t total) {
  std::mt19937_64 random(42);
  const std::vector<std::string> words = {
      "window", "brush", "layer", "true", "false",  "{\"id\":", "colour", "0.75",    "recent",
      "path",   "=",     "\n",    "size", "canvas", "history",  "plugin", "enabled", "  "};
  const std::uint64_t average = total / static_cast<std::uint64_t>(files);
  for (int index = 0; index < files; ++index) {
    const std::string folder =
        root + "/d" + std::to_string(index % 200) + "/s" + std::to_string(index % 7);
    fs::create_directories(folder);
    // Sizes spread from a tenth to nearly twice the average.
    const std::uint64_t size = average / 10 + random() % (average * 18 / 10);
    std::string content;
    content.reserve(size);
    if (index % 2 == 0) {
      while (content.size() < size) {
        content += words[random() % words.size()];
        content += ' ';
      }
      content.resize(size);
    } else {
      content.resize(size);
      for (std::uint64_t at = 0; at < size; at += 8) {
        const std::uint64_t value = random();
        for (int k = 0; k < 8 && at + k < size; ++k)
          content[at + k] = static_cast<char>(value >> (8 * k));
      }
    }
    std::ofstream(folder + "/f" + std::to_string(index) + (index % 2 ? ".bin" : ".txt"),
                  std::ios::binary)
        << content;
  }
}

double timed(const std::function<void()>& work) {
  ::sync();
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 20000;
  const std::uint64_t total = (argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024) << 20;
  bench::Scratch scratch("app-archive");
  const std::string item = scratch.file("org.example.App");
  makeAppFolder(item, files, total);
  drive::CancellationToken cancel;
  const std::string q = "'";

  const double oursPack = timed([&] { drive::packZip(item, scratch.file("ours.zip"), cancel); });
  const double zipPack = timed(
      [&] { shell("cd " + q + scratch.path() + q + " && zip -q -r -y zip.zip org.example.App"); });
  const double tarPack = timed([&] {
    shell("cd " + q + scratch.path() + q +
          " && bsdtar --format zip -cf bsdtar.zip org.example.App");
  });
  fs::remove_all(item);

  const double oursUnpack =
      timed([&] { drive::unpackZip(scratch.file("ours.zip"), scratch.file("ours"), cancel); });
  fs::remove_all(scratch.file("ours"));
  const double zipUnpack = timed([&] {
    shell("mkdir " + q + scratch.file("unzip") + q + " && unzip -q -d " + q +
          scratch.file("unzip") + q + " " + q + scratch.file("zip.zip") + q);
  });
  fs::remove_all(scratch.file("unzip"));
  const double tarUnpack = timed([&] {
    shell("mkdir " + q + scratch.file("bsdtar") + q + " && bsdtar -xf " + q +
          scratch.file("bsdtar.zip") + q + " -C " + q + scratch.file("bsdtar") + q);
  });
  fs::remove_all(scratch.file("bsdtar"));
  const double oursTest = timed([&] { drive::testZip(scratch.file("ours.zip"), cancel); });
  const double unzipTest = timed([&] { shell("unzip -tqq " + q + scratch.file("zip.zip") + q); });

  const auto size = [&](const char* name) {
    return static_cast<double>(fs::file_size(scratch.file(name)));
  };
  std::printf("%d files, %.0f MiB\n", files, static_cast<double>(total) / (1 << 20));
  std::printf("%-14s %10s %10s %10s %12s %10s\n", "", "pack s", "unpack s", "test s", "archive MiB",
              "size/zip");
  std::printf("%-14s %10.2f %10.2f %10.2f %12.1f %10.3f\n", "archive layer", oursPack, oursUnpack,
              oursTest, size("ours.zip") / (1 << 20), size("ours.zip") / size("zip.zip"));
  std::printf("%-14s %10.2f %10.2f %10.2f %12.1f %10.3f\n", "zip / unzip", zipPack, zipUnpack,
              unzipTest, size("zip.zip") / (1 << 20), 1.0);
  std::printf("%-14s %10.2f %10.2f %10s %12.1f %10.3f\n", "bsdtar", tarPack, tarUnpack, "-",
              size("bsdtar.zip") / (1 << 20), size("bsdtar.zip") / size("zip.zip"));
  std::printf("speed vs zip: pack %.2fx, unpack %.2fx, test %.2fx\n", zipPack / oursPack,
              zipUnpack / oursUnpack, unzipTest / oursTest);
  return 0;
}
