// SharedReader downloading a 256 MiB link from the page server on this computer, beside curl
// fetching the same plaintext from `python3 -m http.server`, one run each. Never run as a
// test. Prints a Markdown table; the ratio is curl's time over ours (at least 1.0: as fast).
//
//   bench_shared_reader [MiB]     (default 256)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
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

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace drive;
using Steady = std::chrono::steady_clock;

class MapStore : public BlobStore {
 public:
  void put(const std::string& key, const Bytes& data) override {
    std::lock_guard<std::mutex> guard(lock_);
    objects_[key] = data;
  }
  Bytes get(const std::string& key) override {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = objects_.find(key);
    if (found == objects_.end()) throw BlobError::notFound(key);
    return found->second;
  }
  void remove(const std::string& key) override {
    std::lock_guard<std::mutex> guard(lock_);
    objects_.erase(key);
  }
  std::vector<BlobInfo> list(const std::string& prefix) override {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<BlobInfo> out;
    for (const auto& [key, data] : objects_) {
      if (key.rfind(prefix, 0) == 0) out.push_back({key, data.size()});
    }
    return out;
  }

 private:
  std::mutex lock_;
  std::map<std::string, Bytes> objects_;
};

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

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::stoull(argv[1]) : 256;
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
    auto store = std::make_shared<MapStore>();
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

    if (std::getenv("BENCH_HOLD")) {
      // For a look at the server alone: its chunk URLs and token, until stdin closes.
      const ShareManifest m = reader.list(shared);
      std::printf("%s\n", std::string(shared.keys().bearer().view()).c_str());
      for (std::uint64_t i = 0; i < chunks; ++i) {
        std::printf("%s\n", SharedReader::address("http://127.0.0.1:" + std::to_string(port), link.id, *m.files[0].id, static_cast<std::int64_t>(i)).c_str());
      }
      std::fflush(stdout);
      std::getchar();
    }
    auto started = Steady::now();
    const ShareManifest manifest = reader.list(shared);
    reader.download(manifest.files.at(0), shared, (work / "ours.bin").string());
    const double ours = seconds(Steady::now() - started);

    // python3 -m http.server on a free port, then curl.
    const std::uint16_t webPort = static_cast<std::uint16_t>(port + 1);
    python = spawn({"python3", "-m", "http.server", std::to_string(webPort), "--bind", "127.0.0.1",
                    "--directory", (work / "www").string()});
    const std::string url = "http://127.0.0.1:" + std::to_string(webPort) + "/file.bin";
    for (int i = 0; i < 100; ++i) {
      if (waitFor(spawn({"curl", "-s", "-o", "/dev/null", "-r", "0-0", url})) == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    started = Steady::now();
    const int curl = waitFor(spawn({"curl", "-s", "-o", (work / "curl.bin").string(), url}));
    const double theirs = seconds(Steady::now() - started);
    if (curl != 0) throw std::runtime_error("curl failed");
    if (fs::file_size(work / "ours.bin") != size || fs::file_size(work / "curl.bin") != size) {
      throw std::runtime_error("a download is not whole");
    }

    std::printf("| %llu MiB | time (s) | MiB/s |\n|---|---|---|\n", static_cast<unsigned long long>(mib));
    std::printf("| SharedReader from the page server (decrypting) | %.2f | %.0f |\n", ours, mib / ours);
    std::printf("| curl from python3 -m http.server (plaintext) | %.2f | %.0f |\n", theirs, mib / theirs);
    std::printf("\nratio (curl time / ours): %.2fx\n", theirs / ours);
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
