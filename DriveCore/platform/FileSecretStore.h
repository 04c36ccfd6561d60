// The file backend of the secret store, for machines without a Secret Service (headless
// servers, CI); chosen explicitly, never as a fall-back. One file per item in one folder that
// only the user may enter (0700, files 0600), replaced atomically, never through a symbolic
// link. Holds only the folder's path; any thread, and several processes, may use one folder.
#pragma once

#include <filesystem>

#include "DriveCore/platform/SecretStore.h"

namespace drive {

class FileSecretStore : public SecretStore {
 public:
  // The folder is made (0700, with missing parents) on the first write.
  explicit FileSecretStore(std::filesystem::path folder);

  const std::filesystem::path& folder() const { return folder_; }

  // Failures carry errno as the status. A folder that is a symbolic link, belongs to another
  // user or is open to group or others is refused rather than trusted.
  std::optional<SecretBytes> get(const std::string& name) const override;
  void set(const std::string& name, const SecretBytes& value) const override;
  void remove(const std::string& name) const override;

 private:
  std::filesystem::path folder_;
};

}  // namespace drive
