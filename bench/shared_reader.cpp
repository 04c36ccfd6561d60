// SharedReader downloading a 256 MiB link from the page server on this computer, beside curl
// fetching the same plaintext from `python3 -m http.server`, in one run: the two take turns for
// a few rounds and each row gives the median. A third row has curl fetch the link's sealed
// chunks from the page server, one keep-alive connection, into a file: the page server beside
// python's with the same client. Never run as a test. Prints a Markdown table; a ratio is
// curl-on-python's time over the row's (at least 1.0: as fast).
//
//   bench_shared_reader [MiB] [rounds]     (default 256 and 5)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "DriveCore/catalog/Catalog.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/keys/ChunkCipher.h"
#include "DriveCore/keys/ContentRef.h"
#include "DriveCore/keys/KeyHierarchy.h"
#include "DriveCore/sharing/ShareEngine.h"
#include "DriveCore/sharing/ShareServer.h"
#include "DriveCore/sharing/SharedReader.h"
#include "DriveCore/stores/BlobStore.h"
#include "DriveCore/stores/LocalFolderStore.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace drive;
using Steady = std::chrono::steady_clock;

pid_t spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) {
    throw std::runtime_error("cannot start " + argv[0]);
  }
  return pid;
}

int waitFor(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double seconds(Steady::duration d) { return std::chrono::duration<double>(d).count(); }

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs the command and gives its wall time; throws when it fails.
double timed(const std::vector<std::string>& argv) {
  const auto started = Steady::now();
  if (waitFor(spawn(argv)) != 0) throw std::runtime_error(argv[0] + " failed");
  return seconds(Steady::now() - started);
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::stoull(argv[1]) : 256;
  const int rounds = argc > 2 ? std::max(1, std::stoi(argv[2])) : 5;
  const std::uint64_t size = mib << 20;
  const fs::path work = fs::temp_directory_path() / ("brevanto-share-bench-" + std::to_string(getpid()));
  fs::create_directories(work / "www");
  int result = 1;
  pid_t python = 0;
  try {
    // The plaintext, and the same bytes stored as the drive stores them.
    Bytes plain(size);
    for (std::uint64_t i = 0; i < size; ++i) plain[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
    std::ofstream(work / "www" / "file.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(plain.data()), static_cast<std::streamsize>(size));

    const MasterKey master = MasterKey::generate();
    const KeyHierarchy keys(master);
    // The page server serves drives kept in a local folder: chunks come from files.
    auto store = std::make_shared<LocalFolderStore>(work / "store");
    const std::string catalogPath = (work / "catalog.sqlite").string();
    Catalog catalog(catalogPath);
    ItemRecord item = catalog.insert(Catalog::rootID, "file.bin", ItemType::file, 0644, std::nullopt,
                                     ItemState::localOnly);
    const SymmetricKey key = SymmetricKey::random();
    item.contentID = ContentRef::newID();
    item.wrappedKey = keys.wrap(key, *item.contentID);
    item.size = item.contentSize = size;
    item.state = ItemState::clean;
    catalog.update(item);
    const std::uint64_t chunks = ChunkCipher::chunkCount(size);
    for (std::uint64_t i = 0; i < chunks; ++i) {
      const auto from = plain.begin() + static_cast<std::ptrdiff_t>(i * ChunkCipher::chunkSize);
      const auto to = i + 1 == chunks ? plain.end() : from + ChunkCipher::chunkSize;
      store->put(chunkKey(*item.contentID, i),
                 ChunkCipher::seal(Bytes(from, to), key, *item.contentID, i, i + 1 == chunks));
    }
    plain.clear();
    plain.shrink_to_fit();

    ShareEngine engine((work / "shares.json").string(), (work / "inbox").string(), catalogPath,
                       master, store);
    const ShareRecord link = engine.createPersonLink(item.id, "bench@example.com");
    ShareServer server(engine, (work / "www").string());
    const std::uint16_t port = server.start(0);
    const SharedItem shared{link.id, link.secret, link.salt, link.name, false};
    const SharedReader reader("http://127.0.0.1:" + std::to_string(port));

    const std::string ourBase = "http://127.0.0.1:" + std::to_string(port);
    if (std::getenv("BENCH_HOLD")) {
      // For a look at the server alone: its chunk URLs and token, until stdin closes.
      const ShareManifest m = reader.list(shared);
      std::printf("%s\n", std::string(shared.keys().bearer().view()).c_str());
      for (std::uint64_t i = 0; i < chunks; ++i) {
        std::printf("%s\n", SharedReader::address(ourBase, link.id, *m.files[0].id,
                                                   static_cast<std::int64_t>(i)).c_str());
      }
      std::fflush(stdout);
      std::getchar();
    }

    // curl's list of the link's chunk addresses, all written to its standard output, which
    // goes to one file.
    const ShareManifest listed = reader.list(shared);
    const fs::path config = work / "chunks.curl";
    {
      std::ofstream out(config);
      out << "header = \"Authorization: Bearer " << std::string(shared.keys().bearer().view())
          << "\"\n";
      for (std::uint64_t i = 0; i < chunks; ++i) {
        out << "url = \"" << SharedReader::address(ourBase, link.id, *listed.files[0].id,
                                                   static_cast<std::int64_t>(i))
            << "\"\n";
      }
    }

    // python3 -m http.server on a free port.
    const std::uint16_t webPort = static_cast<std::uint16_t>(port + 1);
    python = spawn({"python3", "-m", "http.server", std::to_string(webPort), "--bind", "127.0.0.1",
                    "--directory", (work / "www").string()});
    const std::string url = "http://127.0.0.1:" + std::to_string(webPort) + "/file.bin";
    for (int i = 0; i < 100; ++i) {
      if (waitFor(spawn({"curl", "-s", "-o", "/dev/null", "-r", "0-0", url})) == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    std::vector<double> ourTimes, pythonTimes, serverTimes;
    for (int round = 0; round < rounds; ++round) {
      fs::remove(work / "ours.bin");
      auto started = Steady::now();
      const ShareManifest manifest = reader.list(shared);
      reader.download(manifest.files.at(0), shared, (work / "ours.bin").string());
      ourTimes.push_back(seconds(Steady::now() - started));

      pythonTimes.push_back(timed({"curl", "-s", "-o", (work / "curl.bin").string(), url}));
      serverTimes.push_back(timed({"sh", "-c", "exec curl -s -f -K \"$0\" > \"$1\"",
                                   config.string(), (work / "sealed.bin").string()}));
      if (fs::file_size(work / "ours.bin") != size || fs::file_size(work / "curl.bin") != size ||
          fs::file_size(work / "sealed.bin") != size + chunks * 16) {
        throw std::runtime_error("a download is not whole");
      }
    }
    const double ours = median(ourTimes);
    const double theirs = median(pythonTimes);
    const double alone = median(serverTimes);

    std::printf("| %llu MiB, median of %d | time (s) | MiB/s | ratio |\n|---|---|---|---|\n",
                static_cast<unsigned long long>(mib), rounds);
    std::printf("| SharedReader from the page server (decrypted, synced to disk) | %.2f | %.0f | %.2fx |\n",
                ours, mib / ours, theirs / ours);
    std::printf("| curl from the page server (sealed chunks, one connection) | %.2f | %.0f | %.2fx |\n",
                alone, mib / alone, theirs / alone);
    std::printf("| curl from python3 -m http.server (plaintext) | %.2f | %.0f | 1.00x |\n", theirs,
                mib / theirs);
    result = 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_shared_reader: %s\n", error.what());
  }
  if (python > 0) {
    kill(python, SIGTERM);
    waitFor(python);
  }
  fs::remove_all(work);
  return result;
}
