// The settings window's Sharing tab: how long new links and file requests last, "Ask for a code
// every time", the trusted people of the people controller with the removal of a person
// (asked first), and where requested files arrive. Plain C++, main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Brevanto/settings/SettingsPage.h"
#include "DriveCore/people/PeopleRecords.h"

namespace brevanto::settings {

class SharingTab : public SettingsTab {
 public:
  // Every member may be empty.
  struct Links {
    // The user default "PasswordLinks": the New Links section shows only while it is on.
    std::function<bool()> passwordLinksOn;
    // The people controller: the trusted people in its order, "Ask for a code every time", and
    // the removal of a person, who leaves the list when the controller refreshes after it.
    std::function<std::vector<drive::Person>()> people;
    std::function<bool()> alwaysAsk;
    std::function<void(bool)> setAlwaysAsk;
    std::function<void(const drive::Person&)> forget;
    // The drive's folder as it is named now: requests arrive inside it.
    std::function<std::filesystem::path()> mountPoint;
  };

  // `basics` must outlive the tab.
  SharingTab(const TabBasics& basics, Links links);

  std::vector<Section> page() const override;
  bool setSwitch(const std::string& id, bool on) override;
  bool choose(const std::string& id, int index) override;
  bool press(const std::string& id) override;

  // The confirmation of removing a trusted person, open after the row's "Remove…" until it is
  // answered: "Remove" has the people controller forget the person; either answer closes it.
  struct Forgetting {
    drive::Person person;
    std::string title;
    std::string message;
  };
  const std::optional<Forgetting>& forgetting() const { return forgetting_; }
  bool confirmForget();
  bool cancelForget();

  static std::string lifetimeLabel(int days, bool link);
  static const std::vector<int>& lifetimes();
  // A trusted person's second line: the address and since when, or only since when.
  static std::string trustedSince(const drive::Person& person);

 private:
  const TabBasics& basics_;
  Links links_;
  int linkDays_ = 30, requestDays_ = 14;
  std::optional<Forgetting> forgetting_;
};

}  // namespace brevanto::settings
