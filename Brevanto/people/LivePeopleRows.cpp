/*
 * Passes reads and answers between the section's rows and the people controller, holding no lists
 * of its own. Reads copy the controller's current fields, answers go straight to its methods, and
 * its change notice is passed on through a watcher that stops working once the rows are gone.
 */
#include "Brevanto/people/LivePeopleRows.h"

#include "Brevanto/people/PeopleCenter.h"

namespace brevanto {

// The watcher holds a weak pointer to self_, not `this`, because the controller may call it after
// the rows are destroyed. It also tests `changed` at each call, so that callback can be set or
// replaced after construction.
LivePeopleRows::LivePeopleRows(PeopleCenter& center)
    : center_(center), self_(std::make_shared<LivePeopleRows*>(this)) {
  center_.watch([self = std::weak_ptr<LivePeopleRows*>(self_)] {
    const auto live = self.lock();
    if (live && *live && (*live)->changed) (*live)->changed();
  });
}

LivePeopleRows::~LivePeopleRows() { *self_ = nullptr; }

// The lists are returned by value, so a caller's copy stays valid when the controller later
// refills its own.
std::vector<drive::IncomingRequest> LivePeopleRows::asked() const { return center_.asked; }
std::vector<drive::IncomingAsk> LivePeopleRows::waiting() const { return center_.waiting; }
std::vector<drive::LockedShare> LivePeopleRows::locked() const { return center_.locked; }
std::vector<drive::IncomingShare> LivePeopleRows::incoming() const { return center_.incoming; }

// Looked up by the request's item id, the key under which the controller files a run. None means
// that no run is shown for it.
std::optional<sharing::SendingState> LivePeopleRows::sending(const std::string& itemID) const {
  const auto found = center_.sending.find(itemID);
  if (found == center_.sending.end()) return std::nullopt;
  const PeopleCenter::Sending& s = found->second;
  // Filled by position, so the order here must follow the fields of SendingState.
  return sharing::SendingState{s.files, s.done, s.bytes, s.sent, s.problem, s.finished};
}

std::string LivePeopleRows::displayName(const std::string& email) const {
  return center_.displayName(email);
}

std::optional<std::string> LivePeopleRows::code(const std::string& linkID,
                                                const std::string& email) const {
  // The engine knows which pending code carries the link; a code shown for the address is
  // the fallback while the engine is not open (the controller's copy of the book).
  if (const drive::PeopleEngine* engine = center_.engine())
    if (std::optional<std::string> found = engine->code(linkID)) return found;
  return center_.pendingCode(email);
}

bool LivePeopleRows::hasDeclined(const std::string& email) const {
  return center_.pendingDeclined(email);
}

bool LivePeopleRows::canStop() const { return !center_.isSample() && center_.started(); }

void LivePeopleRows::start() {
  // A controller that was open already polls once now; a new one polls as it opens.
  const bool wasOpen = center_.started();
  center_.start();
  if (wasOpen) center_.pollStep();
}

void LivePeopleRows::stop(const drive::ShareRecord& record) { center_.stop(record.id); }

void LivePeopleRows::enter(const std::string& code, const drive::IncomingAsk& ask, Entered done) {
  // `done` may be empty; the wrapper gives the controller a callback it can call without checking.
  center_.enter(code, ask, [done](const std::optional<std::string>& problem) {
    if (done) done(problem);
  });
}

void LivePeopleRows::decline(const drive::IncomingAsk& ask) { center_.decline(ask); }

void LivePeopleRows::unlock(const drive::LockedShare& share, const std::string& code,
                            Entered done) {
  // Wrapped for the same reason as in enter().
  center_.unlock(share, code, [done](const std::optional<std::string>& problem) {
    if (done) done(problem);
  });
}

void LivePeopleRows::remove(const drive::IncomingShare& share) { center_.removeIncoming(share); }
void LivePeopleRows::dismiss(const drive::IncomingRequest& request) {
  center_.removeRequest(request);
}
void LivePeopleRows::reveal(const drive::IncomingShare& share) { center_.reveal(share); }
void LivePeopleRows::open(const drive::IncomingShare& share) { center_.open(share); }

void LivePeopleRows::send(const std::vector<std::filesystem::path>& files,
                          const drive::IncomingRequest& request) {
  center_.send(files, request);
}

void LivePeopleRows::clearSending(const drive::IncomingRequest& request) {
  center_.clearSending(request);
}

void LivePeopleRows::stopSending(const drive::IncomingRequest& request) {
  center_.stopSending(request);
}

}  // namespace brevanto
