// The settings window's Storage tab: what is in the cloud, the computers on the drive, what is
// kept on this computer (with the chooser of items to keep) and the room for recently opened
// files, all read of the drive manager. Plain C++, main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Brevanto/manager/DriveManager.h"
#include "Brevanto/settings/KeepChooser.h"
#include "Brevanto/settings/SettingsPage.h"
#include "DriveCore/config/DriveConfig.h"
#include "DriveCore/engine/DriveStatus.h"

namespace brevanto::settings {

class StorageTab : public SettingsTab {
 public:
  // Every member may be empty: an empty reading reads as nothing known.
  struct Links {
    std::function<std::optional<drive::DriveConfig>()> config;
    std::function<drive::DriveStatus()> status;
    std::function<std::vector<KeptItem>()> keptItems;
    std::function<bool()> mounted;
    std::function<std::filesystem::path()> mountPoint;
    std::function<int()> cacheBudgetGB;
    std::function<void(int)> setCacheBudget;
    std::function<std::optional<std::string>(const std::filesystem::path&, bool)> keep;
    // Keeps what the chooser picked (asking first about large items).
    std::function<void(std::vector<std::filesystem::path>)> keepChosen;
    std::function<void(std::optional<std::string>)> setMessage;
  };
  // The links over the drive manager, which must outlive them; `confirm` is asked before a
  // large item is kept.
  static Links over(DriveManager& manager, DriveManager::Confirm confirm);

  // `basics` must outlive the tab.
  StorageTab(const TabBasics& basics, Links links);

  std::vector<Section> page() const override;
  bool choose(const std::string& id, int index) override;
  bool press(const std::string& id) override;

  // The chooser of items to keep, open after "Choose…" until kept or cancelled; `act` takes
  // "open", "up", "toggle" (with an entry's name), "keep" and "cancel".
  const KeepChooser* chooser() const { return chooser_ ? &*chooser_ : nullptr; }
  bool act(const std::string& action, const std::string& name);

  static std::string storageDescription(const std::optional<drive::DriveConfig>& config,
                                        const std::string& appName);
  static std::vector<int> cacheChoices(int current);
  static std::string byteText(std::uint64_t bytes);
  static std::string relativeDate(std::int64_t secondsSince1970);

 private:
  const TabBasics& basics_;
  Links links_;
  std::optional<KeepChooser> chooser_;
};

}  // namespace brevanto::settings
