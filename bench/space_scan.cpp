// The disk map's speed and memory against du and ncdu on a generated home.
//
//   bench_space_scan generate <home> <files>   a home of about <files> files, 6 levels deep
//   bench_space_scan scan <home>               the scan as --disk-map runs it (one line of figures)
//   bench_space_scan walk <home>               the folder walk alone
//
// bench/space.sh runs every tool in a child of its own, warm and with the page cache dropped,
// and reads each one's peak memory with wait4.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "DriveCore/space/DiskMapper.h"

namespace {

const char* kTops[] = {"Documents", "Downloads", "code", ".cache", ".config", "Pictures"};

struct Generator {
  long wanted;
  long made = 0;
  std::string previous;

  void file(const std::string& path, long number) {
    if (number % 50 == 49 && !previous.empty()) {
      ::symlink(previous.c_str(), path.c_str());  // a link adds nothing
    } else if (number % 100 == 99 && !previous.empty()) {
      ::link(previous.c_str(), path.c_str());  // a second name of the same file
    } else {
      const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
      if (fd < 0) return;
      if (number % 1000 == 999) {
        (void)::ftruncate(fd, 100L << 20);  // sparse: a length but no blocks
      } else if (number % 10 == 0) {
        static const std::string block(3000, 'b');
        (void)::write(fd, block.data(), block.size());
      }
      ::close(fd);
      previous = path;
    }
    ++made;
  }

  // Six levels of six folders; the files sit in the deepest ones.
  void folder(const std::string& path, int depth, long perLeaf) {
    ::mkdir(path.c_str(), 0755);
    if (depth == 6) {
      for (long at = 0; at < perLeaf && made < wanted; ++at) file(path + "/file" + std::to_string(at) + ".dat", made);
      return;
    }
    for (int child = 0; child < 6 && made < wanted; ++child)
      folder(path + "/d" + std::to_string(child), depth + 1, perLeaf);
    if (depth == 3) {
      const int fd = ::open((path + "/package.json").c_str(), O_CREAT | O_WRONLY, 0644);
      if (fd >= 0) ::close(fd);
    }
  }
};

std::string figures(const drive::DiskReport& report) {
  std::uint64_t sum = 0;
  for (const auto& row : report.categories) sum += row.bytes;
  return std::to_string(sum) + " bytes in " + std::to_string(report.categories.size()) + " categories, " +
         std::to_string(report.groups.size()) + " groups";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s generate <home> <files> | scan <home> | walk <home>\n", argv[0]);
    return 2;
  }
  const std::string what = argv[1];
  const std::string home = std::filesystem::absolute(argv[2]).lexically_normal().string();
  if (what == "generate" && argc == 4) {
    Generator generator{std::atol(argv[3])};
    std::filesystem::create_directories(home);
    // 6 tops x 6^5 leaves below each: the files per leaf that reach the count.
    const long leaves = 6L * 6 * 6 * 6 * 6 * 6;
    const long perLeaf = std::max(1L, (generator.wanted + leaves - 1) / leaves);
    for (const char* top : kTops) {
      std::string path = home + "/" + top;
      if (std::string(top) == ".config") path = home + "/.local";  // .local/share beside .config
      ::mkdir(path.c_str(), 0755);
      generator.folder(path + (std::string(top) == ".config" ? "/share" : "/work"), 1, perLeaf);
    }
    std::printf("%ld files\n", generator.made);
    return 0;
  }
  auto options = drive::DiskMapOptions::forHome(home);
  options.applications.clear();
  options.toolRoots.clear();
  options.sharedRoots.clear();
  const auto start = std::chrono::steady_clock::now();
  if (what == "scan") {
    options.spaceScan = drive::SpaceScanOptions::forHome(home);
    const auto report = drive::DiskMapper(options).scan();
    std::printf("%s\n", figures(report).c_str());
  } else if (what == "walk") {
    drive::DiskMapper mapper(options);
    drive::DiskTally tally;
    struct stat status;
    ::lstat(home.c_str(), &status);
    mapper.walk(home, "home", 0, {drive::DiskCategory::documents, std::nullopt, std::nullopt, 2, true}, status.st_dev, {},
                tally);
    std::uint64_t sum = 0;
    for (const auto& [category, bytes] : tally.byCategory) sum += bytes;
    std::printf("%llu bytes\n", static_cast<unsigned long long>(sum));
  } else {
    return 2;
  }
  std::fprintf(stderr, "%.2f s\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  return 0;
}
