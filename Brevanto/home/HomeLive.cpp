/*
 * Copies what the live controllers hold into plain facts, so that HomeModel can work out its cards
 * without knowing the controllers. The records are copied at the moment of the call, while names
 * are looked up later through a function kept in the share facts. The sidebar's counts are written
 * into facts the caller has already made, so a missing controller leaves its field as it was.
 */
#include "Brevanto/home/HomeLive.h"

#include "Brevanto/ideas/SuggestCenter.h"
#include "Brevanto/people/PeopleCenter.h"
#include "Brevanto/rules/RulesCenter.h"
#include "Brevanto/sharing/ShareCenter.h"
#include "Brevanto/space/SpaceModel.h"

namespace brevanto::home {

SpaceFacts spaceFacts(const SpaceModel& model) {
  SpaceFacts facts;
  switch (model.phase().kind) {
    case SpaceModel::PhaseKind::idle: facts.phase = SpaceFacts::Phase::idle; break;
    case SpaceModel::PhaseKind::scanning: facts.phase = SpaceFacts::Phase::scanning; break;
    case SpaceModel::PhaseKind::ready: facts.phase = SpaceFacts::Phase::ready; break;
    case SpaceModel::PhaseKind::working: facts.phase = SpaceFacts::Phase::working; break;
    case SpaceModel::PhaseKind::finished: facts.phase = SpaceFacts::Phase::finished; break;
  }
  facts.chosenBytes = model.chosenBytes();
  // The part of the chosen bytes under the one action "keep"; the card takes it off the total to
  // get the other part.
  facts.keepBytes = model.chosenBytes(drive::SpaceAction::keep);
  for (const drive::OffloadRecord& record : model.moves()) {
    MoveRecord move;
    move.original = record.original;
    move.bytes = record.bytes;
    // Converted by number, so both enums must list their stages in the same order: copying 0,
    // uploading 1, done 2, failed 3.
    move.stage = static_cast<MoveRecord::Stage>(static_cast<int>(record.stage));
    move.started = record.started;
    move.finished = record.finished;
    facts.moves.push_back(move);
  }
  return facts;
}

ShareFacts shareFacts(const sharing::ShareCenter& shares, const PeopleCenter* people) {
  ShareFacts facts;
  for (const drive::ShareRecord& record : shares.records()) {
    ShareFacts::Record made;
    made.name = record.name;
    made.request = record.kind == drive::ShareKind::request;
    // Only a link names a person; a request's sender is not someone it is shared with.
    if (!made.request) made.person = record.person;
    made.expires = record.expires;
    facts.records.push_back(std::move(made));
  }
  if (people != nullptr) {
    facts.incoming = static_cast<int>(people->incoming.size());
    for (const drive::IncomingAsk& ask : people->waiting) facts.waiting.push_back({ask.from, ask.fromName});
    for (const drive::PendingCode& code : people->pending)
      facts.pending.push_back({code.email, code.declined});
    // Holds the bare pointer, not a copy of the names. Without `people` the function stays empty,
    // and HomeModel tests for that before it calls it.
    facts.displayName = [people](const std::string& address) { return people->displayName(address); };
  }
  return facts;
}

}  // namespace brevanto::home

namespace brevanto::mainwindow {

void fillCounts(MainWindowFacts& facts, const LiveControllers& controllers) {
  if (controllers.shares != nullptr) facts.shareRecords = static_cast<int>(controllers.shares->records().size());
  if (controllers.space != nullptr) facts.spaceMoves = static_cast<int>(controllers.space->moves().size());
  if (controllers.ideas != nullptr) facts.suggestions = static_cast<int>(controllers.ideas->count());
  if (controllers.rules != nullptr) {
    facts.rulesWaiting = static_cast<int>(controllers.rules->waiting().size());
    facts.rulesIsSample = controllers.rules->isSample();
  }
}

}  // namespace brevanto::mainwindow
