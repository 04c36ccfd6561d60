// The settings window's Suggestions tab: the model file in place and the choice of another, the
// on-device model's switches (names, tidying, reading, places for drops, What's This?), the
// picture index and the rules. Its switches can be turned only while the model can run. Plain
// C++, main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Brevanto/platform/LanguageModel.h"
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
    // The model file in place (none: there is none), and "Choose Model File…": the desktop's
    // file dialog, whose choice the app keeps; true when one was chosen.
    std::function<std::optional<ModelFacts>()> modelFacts;
    std::function<bool()> chooseModelFile;
    // Where the app looks for a model file when none was chosen.
    std::string modelPlace;
  };

  // `basics` must outlive the tab.
  SuggestionsTab(const TabBasics& basics, Links links);

  std::vector<Section> page() const override;
  bool setSwitch(const std::string& id, bool on) override;
  bool press(const std::string& id) override;

  static std::string pictureCaption(bool on, const Pictures& status);
  // The model row's caption: its name, size, parameters and quantization, and what the app
  // does for a model without a chat template.
  static std::string modelCaption(const ModelFacts& facts);

 private:
  bool modelSwitchesEnabled() const;
  void writeBool(const std::string& key, bool value);

  const TabBasics& basics_;
  Links links_;
  std::map<std::string, bool> kinds_;  // the suggestion kinds' switches, by preference
  bool aiPictures_ = false, aiWhats_ = false, aiRules_ = false;
};

}  // namespace brevanto::settings
