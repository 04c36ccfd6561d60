// The contact address sheet and its row in the account pane: the address people may share
// with besides the sign-in address, added and confirmed with a mailed code, or removed.
// Owned by the sheet for as long as it is presented; confined to the main thread.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "DriveCore/account/Account.h"
#include "DriveCore/common/SecretBytes.h"

namespace brevanto {

class AccountCenter;

// The row: "<address>, confirmed" or the explaining line, and its button's title.
std::string contactRowLine(const drive::Account& account);
std::string contactRowButton(const drive::Account& account);  // "Change…" or "Add…"

class ContactSheetModel {
 public:
  // `done` closes the sheet. `changed` is told when an answer changed what the sheet shows.
  ContactSheetModel(AccountCenter& center, std::function<void()> done,
                    std::function<void()> changed = nullptr);

  // The field; the view edits it directly.
  std::string email;

  bool sent() const { return sent_; }
  // The typed code; it leaves wiping memory only for the field that shows it.
  std::string_view code() const { return code_.view(); }
  bool working() const { return working_; }
  const std::optional<std::string>& problem() const { return problem_; }
  int misses() const { return misses_; }
  bool focused() const { return focused_; }

  bool hasAddress() const;
  bool sendEnabled() const;
  bool confirmEnabled() const;
  std::string sendTitle() const { return working_ ? "Sending\u2026" : "Send Code"; }
  std::string confirmTitle() const { return working_ ? "Confirming\u2026" : "Confirm"; }
  // The line under the code boxes: the problem, or "Sent to <address>".
  std::string codePageLine() const;

  void send();
  void typeCode(std::string_view text);
  void confirm();
  void remove();
  void back();
  void focus() { focused_ = true; }

 private:
  // Starts `request`, which calls the centre with the completion it is given; a failure
  // becomes the problem line and, when given, `onFailure` runs too.
  void start(std::function<void(std::function<void(const std::exception_ptr&)>)> request,
             std::function<void()> onSuccess, std::function<void()> onFailure = nullptr);

  AccountCenter& center_;
  std::function<void()> done_;
  std::function<void()> changed_;
  // Completions check it: an answer may arrive after the sheet closed.
  std::shared_ptr<int> life_ = std::make_shared<int>();
  bool sent_ = false;
  drive::SecretString code_;
  bool working_ = false;
  std::optional<std::string> problem_;
  int misses_ = 0;
  bool focused_ = false;
};

}  // namespace brevanto
