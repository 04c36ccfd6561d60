// The settings window's Security tab: where the drive's key is kept, and the recovery code's
// window. Plain C++, main thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Brevanto/settings/SettingsPage.h"

namespace brevanto::settings {

class SecurityTab : public SettingsTab {
 public:
  struct Links {
    // The drive's key is kept by the file backend of secrets (chosen on machines without a
    // Secret Service), not in the keyring.
    bool keyInFile = false;
    std::function<void()> openRecovery;
  };

  explicit SecurityTab(Links links);

  std::vector<Section> page() const override;
  bool press(const std::string& id) override;

 private:
  Links links_;
};

}  // namespace brevanto::settings
