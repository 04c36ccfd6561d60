// bench_search_index <state dir> <mount point> <word> [queries] [recall file]: for search.sh,
// one content index pass over the mounted drive from nothing, reading as the app reads (the
// pages of scanned PDFs too), then the one-word query the search panel asks, repeated. Prints
// "index_seconds", "files_read", "index_bytes" and "query_ms" (the median) as name=value lines.
// With a recall file (one query a line), asks each query as the search panel does and prints
// "found<TAB>query<TAB>path" for every hit. The index lives in a scratch folder, removed at the
// end.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Brevanto/search/ContentIndex.h"
#include "Brevanto/search/QtPictureReader.h"
#include "Brevanto/search/TextReading.h"
#include "DriveCore/catalog/Catalog.h"
#include "DriveCore/platform/Preferences.h"
#include "Scratch.h"

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: bench_search_index <state dir> <mount point> <word> [queries] [recall "
                 "file]\n");
    return 2;
  }
  try {
    const std::string stateDir = argv[1];
    const std::string mount = argv[2];
    const std::string word = argv[3];
    const int queries = argc > 4 ? std::max(1, std::atoi(argv[4])) : 50;

    bench::Scratch scratch("brevanto-search-bench");
    drive::Preferences preferences(scratch.file("preferences.json"));
    preferences.setBool("searchInsideFiles", true);
    brevanto::search::ContentIndex::Services services;
    services.preferences = &preferences;
    // As the app reads: the pages of scanned PDFs through the picture reader.
    const auto pictures = std::make_shared<brevanto::search::QtPictureReader>();
    services.read = [pictures](const std::string& path) {
      return brevanto::search::readTextWithPictures(path, *pictures);
    };
    brevanto::search::ContentIndex index(services);
    index.configure({scratch.file("inside.sqlite"), stateDir + "/catalog.sqlite", mount, {}});

    const auto start = std::chrono::steady_clock::now();
    index.runNow();
    std::printf("index_seconds=%.3f\n", secondsSince(start));
    std::printf("files_read=%lld\n", static_cast<long long>(index.countRead()));
    std::uintmax_t bytes = 0;
    for (const char* side : {"", "-wal"}) {
      std::error_code error;
      const auto size = std::filesystem::file_size(scratch.file("inside.sqlite") + side, error);
      if (!error) bytes += size;
    }
    std::printf("index_bytes=%ju\n", bytes);

    std::vector<double> times;
    std::size_t hits = 0;
    for (int i = 0; i < queries; ++i) {
      const auto asked = std::chrono::steady_clock::now();
      hits = index.snippets({word}, 12).size();
      times.push_back(secondsSince(asked) * 1000.0);
    }
    std::sort(times.begin(), times.end());
    std::printf("query_ms=%.3f\n", times[times.size() / 2]);
    std::printf("query_hits=%zu\n", hits);
    if (argc > 5) {
      drive::Catalog catalog(stateDir + "/catalog.sqlite", drive::Catalog::Mode::readOnly);
      std::ifstream asked(argv[5]);
      for (std::string query; std::getline(asked, query);) {
        if (query.empty()) continue;
        for (const auto& hit : index.snippets(brevanto::search::letterNumberWords(query), 14))
          std::printf("found\t%s\t%s\n", query.c_str(), catalog.path(hit.id).c_str());
      }
    }
    index.reset();
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_search_index: %s\n", error.what());
    return 1;
  }
}
