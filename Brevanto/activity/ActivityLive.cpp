/*
 * Turns the app's own records into the plain ones the timeline is built from, and binds the page's
 * links to the live app. liveActivity() starts from controllerLinks(), whose sources link asks
 * each getter for its controller on every read and passes the results to activitySources(), which
 * copies the records field by field. Put Back travels the other way: the page's copy is matched to
 * the model's own record.
 */
#include "Brevanto/activity/ActivityLive.h"

#include <cstdlib>

#include "Brevanto/activity/ActivityAdapter.h"
#include "Brevanto/manager/DriveManager.h"
#include "Brevanto/people/PeopleCenter.h"
#include "Brevanto/sharing/ShareCenter.h"
#include "Brevanto/space/SpaceModel.h"
#include "Brevanto/tray/DropStore.h"

namespace brevanto {

namespace {

OffloadRecord offload(const drive::OffloadRecord& record) {
  OffloadRecord made;
  made.original = record.original;
  made.files = record.files;
  made.bytes = record.bytes;
  // Converted by number, so both Stage enums must list the same stages in the same order; a stage
  // inserted in only one of them would change what the later numbers mean.
  made.stage = static_cast<OffloadRecord::Stage>(static_cast<int>(record.stage));
  made.started = record.started;
  made.finished = record.finished;
  made.problem = record.problem;
  return made;
}

ShareRecord share(const drive::ShareRecord& record) {
  ShareRecord made;
  made.id = record.id;
  made.name = record.name;
  made.created = record.created;
  made.opens = record.opens;
  made.lastOpened = record.lastOpened;
  made.received = record.received;
  made.receivedBytes = record.receivedBytes;
  // A record without a person becomes an empty string, since the timeline's field is not optional.
  made.person = record.person.value_or("");
  made.lastReceived = record.lastReceived;
  return made;
}

// The two lists order their states differently; matched by meaning.
DropRecord::State dropState(tray::DropRecord::State state) {
  switch (state) {
    case tray::DropRecord::State::copying: return DropRecord::State::copying;
    case tray::DropRecord::State::uploading: return DropRecord::State::uploading;
    case tray::DropRecord::State::uploaded: return DropRecord::State::uploaded;
    case tray::DropRecord::State::freed: return DropRecord::State::freed;
    case tray::DropRecord::State::kept: return DropRecord::State::kept;
    case tray::DropRecord::State::failed: return DropRecord::State::failed;
  }
  // Reached only by a number outside the enum, which counts as a failure. The switch has no
  // default, so a compiler can warn about a state left out.
  return DropRecord::State::failed;
}

DropRecord drop(const tray::DropRecord& record) {
  DropRecord made;
  made.id = record.id;
  made.place = record.place;
  made.label = record.label;
  made.bytes = record.bytes;
  // The date is a number of seconds in a double, counted from the clock's epoch: 1.5 becomes the
  // moment one and a half seconds after it. Fractions finer than the clock's tick are cut off.
  made.date = ActivityDate(std::chrono::duration_cast<ActivityDate::duration>(
      std::chrono::duration<double>(record.date)));
  made.state = dropState(record.state);
  made.problem = record.problem;
  made.demo = record.demo;
  return made;
}

}  // namespace

ActivitySources activitySources(const SpaceModel* space, const sharing::ShareCenter* shares,
                                const PeopleCenter* people, const tray::DropStore* drops,
                                std::optional<bool> passwordLinks) {
  ActivitySources sources;
  if (space != nullptr)
    for (const drive::OffloadRecord& record : space->moves()) sources.moves.push_back(offload(record));
  if (shares != nullptr) {
    for (const drive::ShareRecord& record : shares->personShares())
      sources.personShares.push_back(share(record));
    for (const drive::ShareRecord& record : shares->requests()) sources.requests.push_back(share(record));
    for (const drive::ShareRecord& record : shares->links()) sources.links.push_back(share(record));
  }
  if (people != nullptr) {
    for (const drive::IncomingShare& received : people->incoming) {
      IncomingShare made;
      made.itemID = received.item.id;
      made.itemName = received.item.name;
      made.from = received.from;
      made.fromName = received.fromName;
      made.received = received.received;
      made.localFolder = people->localURL(received).folder.string();
      sources.incoming.push_back(std::move(made));
    }
    // The people book's code for the link first, else a pending code for the address.
    sources.waitsForCode = [people](const ShareRecord& record) {
      if (const drive::PeopleEngine* engine = people->engine())
        if (engine->code(record.id)) return true;
      return people->pendingCode(record.person).has_value();
    };
    // Like waitsForCode, this holds the bare people pointer, so the sources must not be used once
    // that controller is gone; the page drops them at the end of each refresh().
    sources.displayName = [people](const std::string& address) { return people->displayName(address); };
  }
  if (drops != nullptr)
    for (const tray::DropRecord& record : drops->records) sources.drops.push_back(drop(record));
  sources.passwordLinks = passwordLinks;
  return sources;
}

ActivityPage::Links controllerLinks(ActivityControllers controllers) {
  ActivityPage::Links links;
  // Shared, because the links are copyable functions that outlive this call and must see the same
  // getters.
  auto c = std::make_shared<ActivityControllers>(std::move(controllers));
  // An unset getter counts like a controller not made yet: both give null, and activitySources()
  // skips that part.
  const auto get = [](const auto& getter) { return getter ? getter() : nullptr; };
  links.sources = [c, get] {
    return activitySources(get(c->space), get(c->shares), get(c->people), get(c->drops),
                           c->passwordLinks ? std::optional<bool>(c->passwordLinks()) : std::nullopt);
  };
  // Without a space getter neither link is set, so canPutBack() is false and the page has no
  // message.
  if (c->space) {
    links.message = [c]() -> std::optional<std::string> {
      SpaceModel* space = c->space();
      return space != nullptr ? space->message() : std::nullopt;
    };
    // The page's records are copies: the model puts back its own record of the same move.
    links.putBack = [c](const OffloadRecord& record) {
      SpaceModel* space = c->space();
      if (space == nullptr) return;
      for (const drive::OffloadRecord& move : space->moves())
        if (move.original == record.original && move.started == record.started) {
          // Copied first, so the record handed over does not depend on the list being walked; the
          // return then ends the walk, so one call puts back at most one move.
          const drive::OffloadRecord chosen = move;
          return space->putBack(chosen);
        }
    };
  }
  // Shown: the journal as the cleaner holds it, the engine's share records and summaries.
  links.shown = [c, get] {
    if (SpaceModel* space = get(c->space)) space->currentCleaner();
    if (sharing::ShareCenter* shares = get(c->shares)) shares->reload();
  };
  return links;
}

std::unique_ptr<ActivityAdapter> liveActivity(DriveManager& manager, UploadLog& log,
                                              std::function<void(const std::string&)> reveal,
                                              ActivityControllers controllers) {
  ActivityPage::Links links = controllerLinks(std::move(controllers));
  links.bursts = [&log] { return log.bursts(); };
  links.pending = [&manager] { return manager.status().pending; };
  links.mountPoint = [&manager] { return manager.mountPoint().string(); };
  const char* home = std::getenv("HOME");
  // A std::string can't be made from a null pointer, so an unset HOME becomes an empty text.
  links.home = home != nullptr ? home : "";
  links.reveal = std::move(reveal);
  return std::make_unique<ActivityAdapter>(std::make_unique<ActivityPage>(std::move(links)));
}

}  // namespace brevanto
