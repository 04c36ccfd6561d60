// The Shared section of the main window as plain values: its parts in order (what waits for
// the user, what people shared with the user, what the user shares with people, links, file
// requests), each row's texts, badges, buttons and menu, and the section's actions by row.
// Reads the sharing controller and the people port at each build; keeps only the share whose
// stop waits for confirmation. Main thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Brevanto/platform/OpenPanel.h"
#include "Brevanto/sharing/PeopleRows.h"
#include "DriveCore/sharing/ShareRecord.h"

namespace brevanto::sharing {

class ShareCenter;

struct SharedRow {
  enum class Kind { share, person, asked, ask, locked, incoming };
  Kind kind = Kind::share;
  std::string id;  // the record's, the item's, the ask's or the locked share's
  std::string title;
  std::string subtitle;
  bool subtitleCaution = false;
  // "link", "linkExpired", "initials", "folder", "document"
  std::string badge;
  std::string badgeName;
  std::string expiry;
  bool expiryUrgent = false;
  bool hasPassword = false;
  std::string code;       // the share code as shown; empty when none is shown
  std::string copy;       // "Copy Link", "Copy Code"; empty: no copy button
  bool copyEnabled = true;
  std::string main;       // "Send Files…", "Send More…", "Stop", "Show in File Manager", "Open"
  bool mainBlue = false;
  std::string end;        // the red plain button: "Stop", "Close", "Remove", "Dismiss", "Decline"
  std::string endHelp;
  bool separator = false;
  std::vector<std::string> menu;  // "-" is a divider; a trailing destructive item last
  std::string codeLabel;           // the code field's accessibility label
  std::optional<double> progress;  // a send's bar, 0...1
  bool progressDone = false;
  bool acceptsDrops = false;
};

struct SharedPart {
  std::string key;  // "problem", "waiting", "withMe", "byMe", "links", "requests"
  std::string title;
  std::string detail;
  double top = 26;
  std::string empty;  // shown when there are no rows
  std::vector<SharedRow> rows;
};

struct StopQuestion {
  std::string title;
  std::string message;
  std::string button;
};

class SharedSectionModel {
 public:
  struct Facts {
    bool hasDrive = false;
    bool mounted = false;
    std::filesystem::path mountPoint;
    bool passwordLinksOn = true;
    bool signedIn = false;
    std::string appName = "Brevanto";
  };
  struct Seams {
    std::function<Facts()> facts;
    // Puts plain text on the cleared clipboard.
    std::function<void(const std::string&)> copy;
    // Opens a web address in the default browser.
    std::function<void(const std::string&)> openLink;
    // The open panel of "Send Files…" and "Send More…".
    ChooseItems choose;
    std::function<void()> changed;
  };

  SharedSectionModel(std::shared_ptr<ShareCenter> center, PeopleRows& people, Seams seams);

  std::vector<SharedPart> parts() const;
  bool newRequestEnabled() const;
  bool shareEnabled() const;

  // The section came on screen: the controllers start, the records are read again.
  void appeared();

  // The open panel, when the maker of the model gave none.
  void setChoose(ChooseItems choose) {
    if (!seams_.choose) seams_.choose = std::move(choose);
  }

  // A row's action by its name: the button and menu titles above, and "copyPassword",
  // "openLink", "confirm" (the stop after its question), "enter" (with the typed code).
  void act(SharedRow::Kind kind, const std::string& id, const std::string& action,
           const std::string& argument = {}, PeopleRows::Entered entered = {});

  std::optional<drive::ShareRecord> stopping;
  std::optional<StopQuestion> question() const;
  void confirmStop();
  void cancelStop();

  // Texts of received requests (also for tests).
  static std::string sendingText(const SendingState& state, const std::string& sender);
  static std::string askedStatus(const drive::IncomingRequest& request, drive::PeopleDate now);
  static double sendingFraction(const SendingState& state);

 private:
  SharedRow shareRow(const drive::ShareRecord& record) const;
  SharedRow personRow(const drive::ShareRecord& record) const;
  std::optional<drive::ShareRecord> record(const std::string& id) const;
  // Asks for files and folders to send into a received request, then sends them.
  void chooseAndSend(const drive::IncomingRequest& request);
  void changed();

  std::shared_ptr<ShareCenter> center_;
  PeopleRows& people_;
  Seams seams_;
};

std::string senderOf(const std::optional<std::string>& fromName, const std::string& from);

}  // namespace brevanto::sharing
