/*
 * Builds the parts and rows of the Shared section from the share centre and the people side, and
 * carries out the action chosen on a row. parts() makes a fresh list at each call; act() takes a
 * row's kind, id and button or menu title and looks the item up again before acting on it. The
 * titles double as action names, so a title changed in a row must change in act() too. Stopping a
 * share normally takes two steps through `stopping`: act() sets it, question() words it, and
 * confirmStop() or cancelStop() clears it.
 */
#include "Brevanto/sharing/SharedSectionModel.h"

#include <algorithm>
#include <cmath>

#include "Brevanto/sharing/ShareCenter.h"
#include "Brevanto/sharing/ShareTexts.h"
#include "DriveCore/people/ShareCode.h"

namespace brevanto::sharing {

using drive::ShareKind;
using drive::ShareRecord;
using Kind = SharedRow::Kind;

namespace {

std::string files(std::int64_t n) { return n == 1 ? "1 file" : std::to_string(n) + " files"; }

std::string revealTitle(const ShareRecord& record) {
  return record.kind == ShareKind::request ? "Show Folder in File Manager" : "Show in File Manager";
}

std::string stopMenuTitle(const ShareRecord& record) {
  return record.kind == ShareKind::request ? "Close Request\u2026" : "Stop Sharing\u2026";
}

}  // namespace

// Falls back to the sender's address only when no name was given at all; a name that is present
// but empty is used as it is.
std::string senderOf(const std::optional<std::string>& fromName, const std::string& from) {
  return fromName ? *fromName : from;
}

SharedSectionModel::SharedSectionModel(std::shared_ptr<ShareCenter> center, PeopleRows& people,
                                       Seams seams)
    : center_(std::move(center)), people_(people), seams_(std::move(seams)) {}

void SharedSectionModel::changed() {
  if (seams_.changed) seams_.changed();
}

// A request needs only a drive that is set up, while sharing needs it mounted. The facts seam must
// be set, since it is called without the test that the other seams get.
bool SharedSectionModel::newRequestEnabled() const { return seams_.facts().hasDrive; }
bool SharedSectionModel::shareEnabled() const { return seams_.facts().mounted; }

void SharedSectionModel::appeared() {
  center_->start();
  center_->reload();
  people_.start();
}

// Builds the row of a share that has no person attached. Expiry changes its shape: an expired row
// loses the copy and open entries, and its "Stop" or "Close" becomes "Remove", which act() carries
// out without a question.
SharedRow SharedSectionModel::shareRow(const ShareRecord& record) const {
  SharedRow row;
  row.kind = Kind::share;
  row.id = record.id;
  row.title = record.name;
  const bool expired = record.isExpired(center_->now());
  const bool request = record.kind == ShareKind::request;
  row.badge = expired ? "linkExpired" : "link";
  row.hasPassword = record.password.has_value();
  row.subtitle = center_->statusText(record);
  const ExpiryText expiry = expiryText(record, center_->textClock());
  row.expiry = expiry.text;
  row.expiryUrgent = expiry.urgent;
  // A link goes to the clipboard or the browser only while our server (or the web site)
  // answers for it.
  const bool reachable = center_->linksCanOpen();
  // When links cannot open, the copy button stays but is disabled, while the link entries leave
  // the menu. The password does not depend on the server, so it can still be copied then.
  if (!expired) {
    row.copy = "Copy Link";
    row.copyEnabled = reachable;
    if (reachable) row.menu.push_back("Copy Link");
    if (row.hasPassword) row.menu.push_back("Copy Password");
    if (reachable) row.menu.push_back("Open Link");
  }
  row.end = expired ? "Remove" : request ? "Close" : "Stop";
  row.menu.push_back(revealTitle(record));
  row.menu.push_back("-");
  row.menu.push_back(expired ? "Remove" : stopMenuTitle(record));
  return row;
}

// Builds the row of a share made with one person. The subtitle goes by precedence: a refusal hides
// everything else, then a code that is still untyped, and only then the plain "With" or "Asked"
// line.
SharedRow SharedSectionModel::personRow(const ShareRecord& record) const {
  SharedRow row;
  row.kind = Kind::person;
  row.id = record.id;
  row.title = record.name;
  row.badge = "initials";
  const std::string address = record.person.value_or("");
  const bool request = record.kind == ShareKind::request;
  const std::string name = people_.displayName(address);
  row.badgeName = name;
  const auto code = people_.code(record.id, address);
  const bool declined = people_.hasDeclined(address);
  if (declined) {
    row.subtitle = address + " declined it";
    row.subtitleCaution = true;
  } else if (code) {
    row.subtitle = std::string(request ? "Asked" : "With") + " " + name +
                   ". They have not typed the code yet";
  } else if (request) {
    row.subtitle = "Asked " + name + ". " + center_->statusText(record);
  } else {
    row.subtitle = "With " + name;
  }
  // The code is offered only while people_ still has one for this record and address, and not
  // after a refusal, when typing it would serve no purpose.
  if (code && !declined) {
    row.code = drive::ShareCode::format(*code);
    row.copy = "Copy Code";
  }
  row.end = declined ? "Remove" : request ? "Close" : "Stop";
  row.menu = {revealTitle(record), "-", stopMenuTitle(record)};
  return row;
}

// A problem is tested first and so replaces the other texts, even when the sending is also marked
// finished. No files counted yet means that it is still being prepared.
std::string SharedSectionModel::sendingText(const SendingState& state, const std::string& sender) {
  if (state.problem) return *state.problem;
  if (state.finished)
    return "Sent " + files(state.files) + ", " + sizeText(state.bytes) + ". Sealed for " + sender +
           " before it left this computer.";
  if (state.files == 0) return "Getting ready\u2026";
  // Names the file in progress, hence done + 1: with 2 of 5 files done it says "Sending 3 of 5".
  // The min keeps it at "5 of 5" once all five are done but the sending is not yet marked
  // finished.
  return "Sending " + std::to_string(std::min(state.files, state.done + 1)) + " of " +
         std::to_string(state.files) + ", " + sizeText(state.sent) + " of " + sizeText(state.bytes);
}

// The result stays at or below 1 even if more bytes were sent than first counted. With no bytes to
// send, such as only empty files, there is nothing to divide by, so the finished flag alone
// decides between 0 and 1.
double SharedSectionModel::sendingFraction(const SendingState& state) {
  if (state.bytes > 0)
    return std::min(1.0, static_cast<double>(state.sent) / static_cast<double>(state.bytes));
  return state.finished ? 1.0 : 0.0;
}

// Joins up to three sentences: the asker's note, what was already sent and how long the request
// stays open. The hint to send or drop files appears only when there is no note, nothing sent and
// no end date.
std::string SharedSectionModel::askedStatus(const drive::IncomingRequest& request,
                                            drive::PeopleDate now) {
  std::vector<std::string> parts;
  if (request.note && !request.note->empty()) {
    std::string note = *request.note;
    // The test above for an empty note is what allows back() here. Only these three marks count as
    // an ending, so "Thanks" becomes "Thanks." and "Ready?" stays as it is.
    const char last = note.back();
    if (last != '.' && last != '?' && last != '!') note += ".";
    parts.push_back(note);
  }
  if (request.sent > 0)
    parts.push_back(files(request.sent) + " sent, " + sizeText(request.sentBytes) + ".");
  if (request.expires) {
    if (request.isOver(now)) {
      parts.push_back("It has closed.");
    } else {
      const double seconds =
          std::chrono::duration<double>(*request.expires - now).count();
      // Part days are rounded up: 36 hours left is 1.5 days and reads "Open for 2 more days.",
      // while 20 hours rounds to 1 and reads "Open until tomorrow."
      const auto days = static_cast<std::int64_t>(std::ceil(seconds / 86400.0));
      parts.push_back(days > 1 ? "Open for " + std::to_string(days) + " more days."
                               : "Open until tomorrow.");
    }
  } else if (parts.empty()) {
    return "Send from here, or drop files on this row.";
  }
  std::string text;
  for (const auto& part : parts) text += (text.empty() ? "" : " ") + part;
  return text;
}

// Lists the parts from top to bottom. The problem, waiting and links parts appear only when they
// have a reason to; the other three are there even when empty, each with a text that says so. The
// time is read once, so all asked rows are judged against the same moment.
std::vector<SharedPart> SharedSectionModel::parts() const {
  const Facts facts = seams_.facts();
  const std::string folder = facts.mountPoint.filename().string();
  const drive::ShareDate now = center_->now();
  std::vector<SharedPart> list;
  if (const auto& problem = center_->problem())
    list.push_back(SharedPart{"problem", *problem, "", 10, "", {}});

  const auto asked = people_.asked();
  const auto waiting = people_.waiting();
  const auto locked = people_.locked();
  const bool anyWaiting = !asked.empty() || !waiting.empty() || !locked.empty();
  if (anyWaiting) {
    SharedPart part{"waiting", "Waiting for You", "", 10, "", {}};
    for (std::size_t i = 0; i < asked.size(); ++i) {
      const auto& request = asked[i];
      const std::string sender = senderOf(request.fromName, request.from);
      const auto sending = people_.sending(request.item.id);
      // A sending that met a problem but is not finished still counts as active, so its row keeps
      // "Stop" and offers neither sending again nor drops.
      const bool active = sending && !sending->finished;
      const bool closed = request.isOver(now);
      SharedRow row;
      row.kind = Kind::asked;
      row.id = request.item.id;
      row.separator = i > 0;
      row.badge = "initials";
      row.badgeName = sender;
      row.title = sender + " asked for \u201C" + request.item.name + "\u201D";
      row.subtitle = sending ? sendingText(*sending, sender) : askedStatus(request, now);
      row.subtitleCaution = sending && sending->problem;
      if (active) {
        row.main = "Stop";
      } else {
        // A closed request can still be dismissed but no longer sent to, so only the main button
        // is left out.
        if (!closed) {
          row.main = request.sent < 1 ? "Send Files\u2026" : "Send More\u2026";
          row.mainBlue = true;
        }
        row.end = "Dismiss";
        row.endHelp = "Takes it out of your list. " + sender + " is not told.";
      }
      // Progress is hidden only when a sending has finished with a problem. While it runs, or
      // after it ended well, the bar stays.
      if (sending && (!sending->problem || active)) {
        row.progress = sendingFraction(*sending);
        row.progressDone = sending->finished;
      }
      if (!closed && !active) row.menu.push_back("Send Files\u2026");
      row.menu.push_back("Dismiss");
      row.acceptsDrops = !active && !closed;
      part.rows.push_back(row);
    }
    // Tells the first code row whether asked rows stand above it. With one asked row, nothing
    // waiting and one locked share, the locked row gets its separator from this flag, as its index
    // is 0 and the waiting list is empty.
    const bool dividesCodes = !asked.empty() && (!waiting.empty() || !locked.empty());
    for (std::size_t i = 0; i < waiting.size(); ++i) {
      const std::string who = senderOf(waiting[i].fromName, waiting[i].from);
      SharedRow row;
      row.kind = Kind::ask;
      row.id = waiting[i].id;
      row.separator = i > 0 || dividesCodes;
      row.badge = "initials";
      row.badgeName = who;
      row.title = who + " wants to share with you";
      row.subtitle = "Type the code they told you. " + waiting[i].from;
      row.main = "Open";
      row.mainBlue = true;
      row.end = "Decline";
      row.codeLabel = "Share code from " + who;
      part.rows.push_back(row);
    }
    for (std::size_t i = 0; i < locked.size(); ++i) {
      const std::string who = senderOf(locked[i].fromName, locked[i].from);
      SharedRow row;
      row.kind = Kind::locked;
      row.id = locked[i].id;
      // The first locked row needs a line above it if either waiting or asked rows come before it.
      row.separator = i > 0 || !waiting.empty() || dividesCodes;
      row.badge = "initials";
      row.badgeName = who;
      row.title = who + " shared something that needs its code";
      row.subtitle = "They ask for a code every time. Type the one they told you.";
      row.main = "Open";
      row.mainBlue = true;
      row.codeLabel = "Share code from " + who;
      part.rows.push_back(row);
    }
    list.push_back(part);
  }

  SharedPart withMe{"withMe", "Shared with Me",
                    "Also in the Shared with Me folder in your drive. You can open and copy these, "
                    "not change them.",
                    anyWaiting ? 26.0 : 10.0,
                    "Nothing yet. What people share with you appears here.",
                    {}};
  const auto incoming = people_.incoming();
  for (std::size_t i = 0; i < incoming.size(); ++i) {
    const auto& share = incoming[i];
    const std::string sender = senderOf(share.fromName, share.from);
    SharedRow row;
    row.kind = Kind::incoming;
    row.id = share.item.id;
    row.separator = i > 0;
    row.badge = share.item.folder ? "folder" : "document";
    row.title = share.item.name;
    row.subtitle = "From " + sender + ", " + whenText(share.received, center_->textClock());
    row.main = "Show in File Manager";
    row.end = "Remove";
    row.endHelp = "Takes it out of your Shared with Me. " + sender + " still has it.";
    row.menu = {"Open", "Show in File Manager", "-", "Remove from Shared with Me"};
    withMe.rows.push_back(row);
  }
  list.push_back(withMe);

  // A record's person decides the row's form, not the part it is listed in, so a file request
  // addressed to somebody gets a person row as well.
  const auto rowOf = [this](const ShareRecord& record) {
    return record.person ? personRow(record) : shareRow(record);
  };
  // The separator is set here because shareRow() and personRow() do not know a row's place in its
  // part.
  const auto fill = [&](SharedPart& part, const std::vector<ShareRecord>& records) {
    for (std::size_t i = 0; i < records.size(); ++i) {
      SharedRow row = rowOf(records[i]);
      row.separator = i > 0;
      part.rows.push_back(row);
    }
  };
  SharedPart byMe{"byMe", "Shared by Me", "", 26,
                  "Nothing yet. In the file manager, right-click a file or folder in " + folder +
                      " and choose Share with\u2026",
                  {}};
  fill(byMe, center_->personShares());
  list.push_back(byMe);

  const auto links = center_->links();
  // Existing links keep this part visible even when password links are switched off, so that they
  // can still be seen and stopped.
  if (facts.passwordLinksOn || !links.empty()) {
    SharedPart part{"links", "Links", "", 26,
                    "No links yet. In the file manager, right-click a file or folder in " + folder +
                        " and choose Share\u2026",
                    {}};
    fill(part, links);
    list.push_back(part);
  }
  SharedPart requests{"requests", "File Requests",
                      "What people send arrives in the Requests folder in your drive, in a folder "
                      "named after the request.",
                      26,
                      "No requests yet. Ask a " + facts.appName +
                          " user for files, or make a link for somebody without an account.",
                      {}};
  fill(requests, center_->requests());
  list.push_back(requests);
  return list;
}

// Returns a copy, so the result stays usable whatever happens to the centre's list afterwards. An
// id that is no longer listed gives none.
std::optional<ShareRecord> SharedSectionModel::record(const std::string& id) const {
  for (const auto& r : center_->records())
    if (r.id == id) return r;
  return std::nullopt;
}

// Words the question for the record waiting in `stopping`, or gives none when nothing is to be
// stopped. Link or request decides the title and button; whether a person is attached decides what
// the message says will end.
std::optional<StopQuestion> SharedSectionModel::question() const {
  if (!stopping) return std::nullopt;
  const bool link = stopping->kind == ShareKind::link;
  const bool person = stopping->person.has_value();
  StopQuestion q;
  q.title = link ? "Stop sharing \u201C" + stopping->name + "\u201D?"
                 : "Close \u201C" + stopping->name + "\u201D?";
  if (link && !person)
    q.message = "The link stops working at once, for everyone who has it. The file stays in your drive.";
  else if (link)
    q.message = "It goes from their Shared with Me at once. The file stays in your drive, and so "
                "does any copy they made.";
  else if (!person)
    q.message = "The link stops taking files at once. What you have already received stays in your "
                "drive.";
  else
    q.message = "They can no longer send to it. What you have already received stays in your drive.";
  q.button = link ? "Stop Sharing" : "Close Request";
  return q;
}

// Both early returns repeat what parts() used to offer the action, because the request may have
// closed, or a sending may have begun, since the row was built.
void SharedSectionModel::chooseAndSend(const drive::IncomingRequest& request) {
  if (request.isOver(center_->now())) return;
  if (const auto sending = people_.sending(request.item.id); sending && !sending->finished) return;
  // The outcome of the last sending is cleared before the panel opens, so the row returns to its
  // asked text even if the user then picks nothing.
  people_.clearSending(request);
  changed();
  if (!seams_.choose) return;
  OpenPanelAsk ask;
  ask.message = "Choose what to send to " + senderOf(request.fromName, request.from) +
                " for \u201C" + request.item.name + "\u201D.";
  ask.prompt = "Send";
  ask.files = true;
  ask.folders = true;
  ask.several = true;
  const std::vector<std::filesystem::path> chosen = seams_.choose(ask);
  if (chosen.empty()) return;
  people_.send(chosen, request);
  changed();
}

void SharedSectionModel::confirmStop() {
  if (!stopping) return;
  // The record is copied out before the reset empties `stopping`. The question is therefore
  // already closed when the stop itself runs.
  const ShareRecord record = *stopping;
  stopping.reset();
  // A share with a person is ended through the people side, and only if it can stop shares now;
  // any other record goes straight to the centre.
  if (!record.person)
    center_->stop(record);
  else if (people_.canStop())
    people_.stop(record);
  changed();
}

void SharedSectionModel::cancelStop() {
  stopping.reset();
  changed();
}

// An unknown action, or an id that is no longer listed, does nothing, so a click on an outdated
// row has no effect. `argument` and `entered` are used only by the "enter" action of code rows.
void SharedSectionModel::act(Kind kind, const std::string& id, const std::string& action,
                             const std::string& argument, PeopleRows::Entered entered) {
  // These titles only open the question; nothing ends until confirmStop(). "Remove" is left out on
  // purpose, as it acts at once.
  const bool ask = action == "Stop Sharing\u2026" || action == "Close Request\u2026" ||
                   ((kind == Kind::share || kind == Kind::person) &&
                    (action == "Stop" || action == "Close"));
  if (kind == Kind::share || kind == Kind::person) {
    const auto found = record(id);
    if (!found) return;
    const bool expired = found->isExpired(center_->now());
    if (ask) {
      stopping = found;
      changed();
    } else if (action == "Remove" && kind == Kind::share && expired) {
      // Expiry is tested again in this branch, so "Remove" cannot end a live link without the
      // question.
      center_->stop(*found);
    } else if (action == "Remove" && kind == Kind::person && people_.hasDeclined(found->person.value_or(""))) {
      if (people_.canStop()) people_.stop(*found);
    } else if (action == "Copy Link" || action == "Open Link") {
      // The row may be older than the link's expiry or the server's state, so both conditions are
      // checked again before the link is handed out.
      if (expired || !center_->linksCanOpen()) return;
      const std::string link = center_->link(*found);
      if (action == "Copy Link" && seams_.copy) seams_.copy(link);
      if (action == "Open Link" && seams_.openLink) seams_.openLink(link);
    } else if (action == "Copy Password" && found->password) {
      if (seams_.copy) seams_.copy(std::string(found->password->view()));
    } else if (action == "Copy Code") {
      if (const auto code = people_.code(found->id, found->person.value_or("")))
        if (seams_.copy) seams_.copy(drive::ShareCode::format(*code));
    } else if (action == "Show in File Manager" || action == "Show Folder in File Manager") {
      center_->openRequests(*found);
    }
    return;
  }
  if (kind == Kind::incoming) {
    for (const auto& share : people_.incoming()) {
      if (share.item.id != id) continue;
      if (action == "Show in File Manager") people_.reveal(share);
      if (action == "Open") people_.open(share);
      if (action == "Remove" || action == "Remove from Shared with Me") people_.remove(share);
    }
    return;
  }
  if (kind == Kind::asked) {
    for (const auto& request : people_.asked()) {
      if (request.item.id != id) continue;
      if (action == "Stop") people_.stopSending(request);
      if (action == "Dismiss") people_.dismiss(request);
      if (action == "Send Files\u2026" || action == "Send More\u2026") chooseAndSend(request);
    }
    return;
  }
  if (kind == Kind::ask) {
    for (const auto& waiting : people_.waiting()) {
      if (waiting.id != id) continue;
      if (action == "Decline") people_.decline(waiting);
      // Text that does not normalise to a share code stops here and never reaches people_. The
      // code is passed on as typed, not in its normalised form.
      if (action == "enter" && drive::ShareCode::normalise(argument)) people_.enter(argument, waiting, entered);
    }
    return;
  }
  // Locked shares have no decline or remove action, so "enter" is the only one handled, with the
  // same check of the typed code.
  if (kind == Kind::locked && action == "enter" && drive::ShareCode::normalise(argument))
    for (const auto& share : people_.locked())
      if (share.id == id) people_.unlock(share, argument, entered);
}

}  // namespace brevanto::sharing
