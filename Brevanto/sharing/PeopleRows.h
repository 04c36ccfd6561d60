// What the Shared section reads of the people controller and asks of it: the lists of what
// others sent, the names, codes and sends it knows, and its actions. The live people
// controller answers it in the app; `SamplePeopleRows` answers it for the screen renderer and
// the tests. Main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "DriveCore/people/PeopleRecords.h"
#include "DriveCore/sharing/ShareRecord.h"

namespace brevanto::sharing {

// Progress of sending files into one received request.
struct SendingState {
  std::int64_t files = 0;
  std::int64_t done = 0;
  std::uint64_t bytes = 0;
  std::uint64_t sent = 0;
  std::optional<std::string> problem;
  bool finished = false;
  friend bool operator==(const SendingState&, const SendingState&) = default;
};

class PeopleRows {
 public:
  // Called with none when the code was taken, else the message to show.
  using Entered = std::function<void(std::optional<std::string> problem)>;

  virtual ~PeopleRows() = default;

  virtual std::vector<drive::IncomingRequest> asked() const = 0;
  virtual std::vector<drive::IncomingAsk> waiting() const = 0;
  virtual std::vector<drive::LockedShare> locked() const = 0;
  virtual std::vector<drive::IncomingShare> incoming() const = 0;
  // The send into the request whose item has this id.
  virtual std::optional<SendingState> sending(const std::string& itemID) const = 0;
  // A known person's name for the address, else the address.
  virtual std::string displayName(const std::string& email) const = 0;
  // The code a person still has to type for this link (the engine's, else a pending one).
  virtual std::optional<std::string> code(const std::string& linkID,
                                          const std::string& email) const = 0;
  virtual bool hasDeclined(const std::string& email) const = 0;
  // A controller with an engine that is no sample: only it withdraws links.
  virtual bool canStop() const = 0;

  // Starts the controller and, when signed in, polls the people server once.
  virtual void start() = 0;
  virtual void stop(const drive::ShareRecord& record) = 0;
  virtual void enter(const std::string& code, const drive::IncomingAsk& ask, Entered done) = 0;
  virtual void decline(const drive::IncomingAsk& ask) = 0;
  virtual void unlock(const drive::LockedShare& share, const std::string& code, Entered done) = 0;
  virtual void remove(const drive::IncomingShare& share) = 0;
  virtual void dismiss(const drive::IncomingRequest& request) = 0;
  virtual void reveal(const drive::IncomingShare& share) = 0;
  virtual void open(const drive::IncomingShare& share) = 0;
  virtual void send(const std::vector<std::filesystem::path>& files,
                    const drive::IncomingRequest& request) = 0;
  virtual void clearSending(const drive::IncomingRequest& request) = 0;
  virtual void stopSending(const drive::IncomingRequest& request) = 0;

  // Told after any list changed.
  std::function<void()> changed;
};

// Made-up people and what they sent, for pictures and tests: the actions change the lists
// in memory only, and nothing reaches a server.
class SamplePeopleRows : public PeopleRows {
 public:
  explicit SamplePeopleRows(drive::PeopleDate now, bool empty = false);

  std::vector<drive::IncomingRequest> asked() const override { return asked_; }
  std::vector<drive::IncomingAsk> waiting() const override { return waiting_; }
  std::vector<drive::LockedShare> locked() const override { return locked_; }
  std::vector<drive::IncomingShare> incoming() const override { return incoming_; }
  std::optional<SendingState> sending(const std::string& itemID) const override;
  std::string displayName(const std::string& email) const override;
  std::optional<std::string> code(const std::string& linkID,
                                  const std::string& email) const override;
  bool hasDeclined(const std::string& email) const override;
  bool canStop() const override { return false; }

  void start() override {}
  void stop(const drive::ShareRecord&) override {}
  void enter(const std::string& code, const drive::IncomingAsk& ask, Entered done) override;
  void decline(const drive::IncomingAsk& ask) override;
  void unlock(const drive::LockedShare& share, const std::string& code, Entered done) override;
  void remove(const drive::IncomingShare& share) override;
  void dismiss(const drive::IncomingRequest& request) override;
  void reveal(const drive::IncomingShare&) override {}
  void open(const drive::IncomingShare&) override {}
  void send(const std::vector<std::filesystem::path>&, const drive::IncomingRequest&) override {}
  void clearSending(const drive::IncomingRequest& request) override;
  void stopSending(const drive::IncomingRequest&) override {}

  // What the sample holds, changed freely by shots and tests.
  std::vector<drive::IncomingRequest> asked_;
  std::vector<drive::IncomingAsk> waiting_;
  std::vector<drive::LockedShare> locked_;
  std::vector<drive::IncomingShare> incoming_;
  std::vector<drive::Person> people_;
  std::vector<std::pair<std::string, std::string>> codes_;  // address, code
  std::vector<std::string> declined_;
  std::vector<std::pair<std::string, SendingState>> sendings_;  // item id, state
};

}  // namespace brevanto::sharing
