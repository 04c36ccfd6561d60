// The Shared section's people rows over the app's live people controller: what people sent,
// the codes and names the controller knows, and the user's answers, each handed to the
// controller. The section's sample stands in for pictures; this is what a normal start shows.
// Main thread; `changed` is told after every change of the controller's lists.
#pragma once

#include <memory>

#include "Brevanto/sharing/PeopleRows.h"

namespace brevanto {

class PeopleCenter;

class LivePeopleRows final : public sharing::PeopleRows {
 public:
  // `center` must outlive the rows' use; the rows may go first.
  explicit LivePeopleRows(PeopleCenter& center);
  ~LivePeopleRows() override;
  LivePeopleRows(const LivePeopleRows&) = delete;
  LivePeopleRows& operator=(const LivePeopleRows&) = delete;

  std::vector<drive::IncomingRequest> asked() const override;
  std::vector<drive::IncomingAsk> waiting() const override;
  std::vector<drive::LockedShare> locked() const override;
  std::vector<drive::IncomingShare> incoming() const override;
  std::optional<sharing::SendingState> sending(const std::string& itemID) const override;
  std::string displayName(const std::string& email) const override;
  std::optional<std::string> code(const std::string& linkID,
                                  const std::string& email) const override;
  bool hasDeclined(const std::string& email) const override;
  bool canStop() const override;

  void start() override;
  void stop(const drive::ShareRecord& record) override;
  void enter(const std::string& code, const drive::IncomingAsk& ask, Entered done) override;
  void decline(const drive::IncomingAsk& ask) override;
  void unlock(const drive::LockedShare& share, const std::string& code, Entered done) override;
  void remove(const drive::IncomingShare& share) override;
  void dismiss(const drive::IncomingRequest& request) override;
  void reveal(const drive::IncomingShare& share) override;
  void open(const drive::IncomingShare& share) override;
  void send(const std::vector<std::filesystem::path>& files,
            const drive::IncomingRequest& request) override;
  void clearSending(const drive::IncomingRequest& request) override;
  void stopSending(const drive::IncomingRequest& request) override;

 private:
  PeopleCenter& center_;
  // Cleared when the rows go: the controller keeps its watchers for its whole life.
  std::shared_ptr<LivePeopleRows*> self_;
};

}  // namespace brevanto
