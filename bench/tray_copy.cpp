// The drop tray's copy of one item into a mounted drive, timed from the first to the last
// byte as `cp -r` is timed beside it by bench/tray_copy.sh. Never run as a test.
//
//   bench_tray_copy <item> <mount point>      prints the seconds the copy took
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>

#include "Brevanto/tray/TrayModel.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_tray_copy <item> <mount point>\n");
    return 2;
  }
  using brevanto::tray::TrayModel;
  const TrayModel::Target drive{TrayModel::Target::Kind::drive, "Brevanto", false, std::nullopt, false};
  try {
    const auto start = std::chrono::steady_clock::now();
    TrayModel::copy({std::filesystem::absolute(argv[1])}, drive, argv[2]);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%.3f\n", took.count());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_tray_copy: %s\n", error.what());
    return 1;
  }
  return 0;
}
