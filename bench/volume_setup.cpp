// bench_volume_setup <home> [<S3 endpoint> <bucket>]: prepares a new drive for volume.sh and
// its kin, as the app would on first run: the configuration in the state directory under
// <home>/data (the script's XDG_DATA_HOME) and a fresh master key in the file secret
// backend. The drive's store is a local folder, or with an endpoint that bucket of an S3
// server (s3rver's keys, path style). Prints the state directory. Refuses a home that
// already holds a drive.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "DriveCore/common/Uuid.h"
#include "DriveCore/config/DriveConfig.h"
#include "DriveCore/config/DriveSecrets.h"
#include "DriveCore/keys/MasterKey.h"
#include "DriveCore/platform/FileSecretStore.h"
#include "DriveCore/platform/Places.h"
#include "DriveCore/stores/s3/S3Config.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    std::fprintf(stderr, "usage: bench_volume_setup <home> [<S3 endpoint> <bucket>]\n");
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
    const drive::FileSecretStore secrets(places.secretsFolder());
    // The store folder is relative to the state directory, so it stays on the same disk.
    drive::DriveConfig::Backend backend = drive::DriveConfig::Local{"store"};
    if (argc == 4) {
      backend = drive::S3Config{argv[2], "us-east-1", argv[3], "drive", true};
      drive::DriveSecrets(secrets, driveID)
          .setS3Credentials({"S3RVER", drive::SecretString("S3RVER")});
    }
    const drive::DriveConfig config(driveID, "Drive", backend, 0, 1ull << 30);
    config.save(places.stateDir());
    drive::DriveSecrets(secrets, driveID).setMasterKey(drive::MasterKey::generate());
    std::printf("%s\n", places.stateDir().c_str());
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_volume_setup: %s\n", error.what());
    return 1;
  }
}
