// bench_volume_setup <home>: prepares a new drive over a local folder store for volume.sh,
// as the app would on first run: the configuration in the state directory under
// <home>/data (the script's XDG_DATA_HOME) and a fresh master key in the file secret
// backend. Prints the state directory. Refuses a home that already holds a drive.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "DriveCore/common/Uuid.h"
#include "DriveCore/config/DriveConfig.h"
#include "DriveCore/keys/MasterKey.h"
#include "DriveCore/platform/FileSecretStore.h"
#include "DriveCore/platform/Places.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_volume_setup <home>\n");
    return 2;
  }
  try {
    const std::filesystem::path home = std::filesystem::absolute(argv[1]);
    const drive::Places places(home, home / "data", home / "cache", home / "config");
    if (std::filesystem::exists(places.stateDir())) {
      std::fprintf(stderr, "bench_volume_setup: %s already holds a drive\n",
                   places.stateDir().c_str());
      return 1;
    }
    const std::string driveID = drive::newUUIDString();
    // The store folder is relative to the state directory, so it stays on the same disk.
    const drive::DriveConfig config(driveID, "Drive", drive::DriveConfig::Local{"store"}, 0,
                                    1ull << 30);
    config.save(places.stateDir());
    drive::FileSecretStore(places.secretsFolder())
        .setMasterKey(drive::MasterKey::generate(), driveID);
    std::printf("%s\n", places.stateDir().c_str());
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_volume_setup: %s\n", error.what());
    return 1;
  }
}
