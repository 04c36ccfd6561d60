// The new-file-request sheet's state and its link road: a request anyone with the link can
// send files into, made through the sharing controller, put online where links go online,
// its folder made under Requests and its link copied. Asking a person goes through the people
// controller (`ask`, empty until it exists). Plain C++; main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "DriveCore/sharing/ShareRecord.h"

namespace brevanto::sharing {

class ShareCenter;

// How long a request stays open: value in days (0: no end) and title.
const std::vector<std::pair<int, std::string>>& requestLifeChoices();

class NewRequestModel {
 public:
  struct Seams {
    std::function<void(const std::string&)> copy;
    // Stores "shareFromName".
    std::function<void(const std::string&)> storeFrom;
    // Asks a person: address, name, note, days; answers the share code (none when the
    // person was asked without one) or the problem. Empty: asking is not offered here.
    std::function<void(const std::string&, const std::string&, const std::string&, int,
                       std::function<void(std::optional<std::string> code,
                                          std::optional<std::string> problem)>)>
        ask;
    // A known person's short name for an address typed in any case; none when unknown.
    std::function<std::optional<std::string>(const std::string&)> shortName;
    std::function<void()> changed;
  };
  struct Asked {
    std::string who;
    std::optional<std::string> code;
  };

  NewRequestModel(std::shared_ptr<ShareCenter> center, int way, bool canAskUsers,
                  std::string from, int days, std::string password, std::string appName,
                  Seams seams);

  int way = 1;
  std::string to, name, from, note;
  int days = 14;
  bool usePassword = false;
  std::string password;
  std::optional<std::string> problem;
  std::optional<drive::ShareRecord> created;
  std::optional<Asked> asked;
  std::optional<std::string> copied;
  bool canAskUsers() const { return canAskUsers_; }
  bool creating() const { return creating_; }

  // Who is asked: a user of the app (0) or anyone with a link (1), with their titles.
  std::vector<std::pair<int, std::string>> wayChoices() const;
  bool canSend() const;
  std::string createTitle() const;
  std::string explanation() const;
  std::string caption() const;
  std::string linkNote() const;
  std::string link() const;
  // A link may be copied only while the web site or our own page server answers it.
  bool canCopyLink() const;

  // The asked face: its title, the line under it, the code as the person reads it and the
  // hint about passing it on (both empty when they were asked without a code), and where
  // their files arrive.
  std::string askedTitle() const;
  std::string askedLine() const;
  std::string shownCode() const;
  std::string codeHint() const;
  std::string askedArrival() const;

  void setWay(int value);
  // Makes one request: nothing while one is being made or after one was made.
  void create();
  void copyCode();
  void copyLink();
  void copyPassword();
  void setChanged(std::function<void()> changed) { seams_.changed = std::move(changed); }

 private:
  void changed();
  void makeLinkRequest();
  void askPerson();

  std::shared_ptr<ShareCenter> center_;
  bool canAskUsers_ = false;
  std::string appName_;
  Seams seams_;
  bool creating_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace brevanto::sharing
