// bench_volume_fill <state dir> <folder> <count>: fills a drive made by bench_volume_setup
// with <count> files of 4 KiB (file-000000.txt ...) in a new folder of the root, through the
// engine as the mounted volume would create and write them, and waits until all are
// uploaded. Building 100,000 files so takes minutes where going through a mount takes half an
// hour; the drive is then the one a person has who copied the folder in and let it upload.
// Reads the master key the way mountelle does (HOME and BREVANTO_SECRET_STORE as it sees them).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include "DriveCore/catalog/Catalog.h"
#include "DriveCore/common/Bytes.h"
#include "DriveCore/config/DriveConfig.h"
#include "DriveCore/config/DriveIdentity.h"
#include "DriveCore/engine/Drive.h"
#include "DriveCore/keys/CryptoPrimitives.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_volume_fill <state dir> <folder> <count>\n");
    return 2;
  }
  try {
    const std::string stateDir = argv[1];
    const long count = std::strtol(argv[3], nullptr, 10);
    drive::DriveConfig config = drive::DriveConfig::load(stateDir);
    drive::DriveConfig::Opening parts = config.openParts(stateDir, drive::DriveIdentity::secrets());
    auto engine = drive::Drive::open(stateDir, parts.store, parts.masterKey);
    const drive::ItemRecord folder = engine->create(drive::Catalog::rootID, argv[2],
                                                    drive::ItemType::directory, 0755, std::nullopt);
    const drive::Bytes data = drive::crypto::randomBytes(4096);
    // In batches, so that the working copies waiting for their upload stay few.
    constexpr long kBatch = 5000;
    for (long done = 0; done < count;) {
      for (long end = std::min(count, done + kBatch); done < end; ++done) {
        char name[32];
        std::snprintf(name, sizeof name, "file-%06ld.txt", done);
        const drive::ItemRecord file =
            engine->create(folder.id, name, drive::ItemType::file, 0644, std::nullopt);
        engine->write(file.id, 0, data);
      }
      engine->flush(3600);
      std::fprintf(stderr, "bench_volume_fill: %ld of %ld uploaded\n", done, count);
    }
    engine->shutdown();
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_volume_fill: %s\n", error.what());
    return 1;
  }
}
