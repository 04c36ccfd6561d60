/*
 * Answers the Shared section from plain vectors: the constructor fills them relative to a given
 * time, the queries search them in order and the actions erase entries by id. enter with an
 * acceptable code, decline, remove and dismiss tell `changed` after the edit, while clearSending
 * edits silently and unlock changes nothing. Addresses passed in are lowered before they are
 * compared, so the stored ones must already be lower case to match.
 */
#include "Brevanto/sharing/PeopleRows.h"

#include <algorithm>

#include "DriveCore/people/ShareCode.h"

namespace brevanto::sharing {

namespace {

std::string lower(std::string text) {
  // tolower is undefined for a negative char, so bytes above 127 go through unsigned char first.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

SamplePeopleRows::SamplePeopleRows(drive::PeopleDate now, bool empty) {
  // declined_ and sendings_ start empty either way; a test fills them itself.
  if (empty) return;
  using std::chrono::hours;
  people_ = {drive::Person::sample("mia.costa@example.com", "Mia Costa", now - hours(24 * 90)),
             drive::Person::sample("leo.brandt@example.com", "Leo Brandt", now - hours(24 * 40))};
  asked_ = {drive::IncomingRequest::sample("r1", "Signed lease", "Both pages, please",
                                           "leo.brandt@example.com", "Leo Brandt", 5, 0, 0,
                                           now - hours(5))};
  waiting_ = {drive::IncomingAsk::sample("a1", "noor.haddad@example.com", "Noor Haddad",
                                         now - hours(1))};
  locked_ = {drive::LockedShare::sample("l1", "sam.okafor@example.com", std::nullopt,
                                        now - hours(2))};
  incoming_ = {
      drive::IncomingShare::sample("i1", "Tour photos", true, "mia.costa@example.com", "Mia Costa",
                                   now - hours(3)),
      drive::IncomingShare::sample("i2", "Set list.pdf", false, "leo.brandt@example.com",
                                   "Leo Brandt", now - hours(30))};
  codes_ = {{"mia.costa@example.com", "K7QF2MXA9TRD"}};
}

std::optional<SendingState> SamplePeopleRows::sending(const std::string& itemID) const {
  for (const auto& [id, state] : sendings_)
    if (id == itemID) return state;
  return std::nullopt;
}

std::string SamplePeopleRows::displayName(const std::string& email) const {
  // A person without a name, or with an empty one, is shown by the address as the caller typed it,
  // not the lowered one.
  for (const auto& person : people_)
    if (person.email == lower(email)) return person.name && !person.name->empty() ? *person.name : email;
  return email;
}

std::optional<std::string> SamplePeopleRows::code(const std::string&,
                                                  const std::string& email) const {
  // A refusal wins over a stored code: the entry may still be in codes_ but is not handed out. The
  // link id is ignored, so one address has the same code for each link.
  if (hasDeclined(email)) return std::nullopt;
  for (const auto& [address, code] : codes_)
    if (address == lower(email)) return code;
  return std::nullopt;
}

bool SamplePeopleRows::hasDeclined(const std::string& email) const {
  return std::find(declined_.begin(), declined_.end(), lower(email)) != declined_.end();
}

void SamplePeopleRows::enter(const std::string& code, const drive::IncomingAsk& ask, Entered done) {
  // Only the form of the code is checked, not whether it is the one in codes_. `done` hears the
  // result before `changed` makes listeners read the shorter list.
  if (!drive::ShareCode::normalise(code)) {
    done("That is not the code. Check it with " + displayName(ask.from) + " and try again.");
    return;
  }
  std::erase_if(waiting_, [&](const drive::IncomingAsk& a) { return a.id == ask.id; });
  done(std::nullopt);
  if (changed) changed();
}

void SamplePeopleRows::decline(const drive::IncomingAsk& ask) {
  std::erase_if(waiting_, [&](const drive::IncomingAsk& a) { return a.id == ask.id; });
  if (changed) changed();
}

void SamplePeopleRows::unlock(const drive::LockedShare& share, const std::string&, Entered done) {
  // Each code is refused, so the share stays in locked_ and the message can be shown repeatedly.
  done("That is not the code. Check it with " + displayName(share.from) + " and try again.");
}

void SamplePeopleRows::remove(const drive::IncomingShare& share) {
  std::erase_if(incoming_,
                [&](const drive::IncomingShare& s) { return s.item.id == share.item.id; });
  if (changed) changed();
}

void SamplePeopleRows::dismiss(const drive::IncomingRequest& request) {
  std::erase_if(asked_,
                [&](const drive::IncomingRequest& r) { return r.item.id == request.item.id; });
  if (changed) changed();
}

void SamplePeopleRows::clearSending(const drive::IncomingRequest& request) {
  // Only a finished send is dropped; one still running for the same item keeps its progress.
  std::erase_if(sendings_, [&](const auto& entry) {
    return entry.first == request.item.id && entry.second.finished;
  });
}

}  // namespace brevanto::sharing
