// The settings window's Suggestions tab: the on-device model's switches (names, tidying,
// reading, places for drops, What's This?), the picture index and the rules. Its switches
// can be turned only while the model can run. Plain C++, main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Brevanto/settings/SettingsPage.h"

namespace brevanto::settings {

class SuggestionsTab : public SettingsTab {
 public:
  struct Pictures {
    std::int64_t seen = 0, waiting = 0, cloudOnly = 0;
  };
  // Every member may be empty.
  struct Links {
    std::function<void()> pictureIndexUpdate;
    std::function<void()> suggestSwitchesChanged;
    // Writes the rules' key and re-arms the rules; empty: the key is written here.
    std::function<void(bool)> rulesSetEnabled;
    std::function<Pictures()> pictures;
  };

  // `basics` must outlive the tab.
  SuggestionsTab(const TabBasics& basics, Links links);

  std::vector<Section> page() const override;
  bool setSwitch(const std::string& id, bool on) override;

  static std::string pictureCaption(bool on, const Pictures& status);

 private:
  bool modelSwitchesEnabled() const;
  void writeBool(const std::string& key, bool value);

  const TabBasics& basics_;
  Links links_;
  bool aiNames_ = false, aiTidy_ = false, aiReads_ = false, aiPlaces_ = false, aiPictures_ = false,
       aiWhats_ = false, aiRules_ = false;
};

}  // namespace brevanto::settings
