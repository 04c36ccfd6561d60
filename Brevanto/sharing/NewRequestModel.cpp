/*
 * Drives the form that asks for files, either from one user (`way` 0) or from anyone holding a
 * link (`way` 1). create() is the entry to both: it raises `creating_`, then makeLinkRequest()
 * builds a record with the share engine and publishes it through the centre, or askPerson() hands
 * the form to the `ask` seam. The answers come back in callbacks, which fill `created` or `asked`
 * on success and `problem` on failure, lower `creating_` and call changed(). The texts shown are
 * computed from these fields on each call.
 */
#include "Brevanto/sharing/NewRequestModel.h"

#include <filesystem>
#include <system_error>

#include "Brevanto/sharing/ShareCenter.h"
#include "Brevanto/sharing/ShareSheetModel.h"
#include "DriveCore/people/ShareCode.h"
#include "DriveCore/sharing/ShareEngine.h"

namespace brevanto::sharing {

// The number is the request's life in days; 0 stands for no end, which makeLinkRequest() turns
// into a record without an expiry date.
const std::vector<std::pair<int, std::string>>& requestLifeChoices() {
  static const std::vector<std::pair<int, std::string>> choices = {
      {7, "7 days"}, {14, "14 days"}, {30, "30 days"}, {90, "90 days"}, {0, "No end"}};
  return choices;
}

NewRequestModel::NewRequestModel(std::shared_ptr<ShareCenter> center, int way, bool canAskUsers,
                                 std::string from, int days, std::string password,
                                 std::string appName, Seams seams)
    : way(canAskUsers ? way : 1),
      from(std::move(from)),
      days(days),
      password(std::move(password)),
      center_(std::move(center)),
      canAskUsers_(canAskUsers),
      appName_(std::move(appName)),
      seams_(std::move(seams)) {}

void NewRequestModel::changed() {
  if (seams_.changed) seams_.changed();
}

std::vector<std::pair<int, std::string>> NewRequestModel::wayChoices() const {
  return {{0, "A " + appName_ + " user"}, {1, "Anyone with a link"}};
}

bool NewRequestModel::canSend() const {
  if (trimmedBlanks(name).empty() || creating_) return false;
  if (way == 1) return !usePassword || passwordLongEnough(password);
  const std::string address = trimmedBlanks(to);
  return address.find('@') != std::string::npos && address.find('.') != std::string::npos;
}

std::string NewRequestModel::createTitle() const {
  if (way == 1) return "Create and Copy Link";
  if (creating_) return "Asking\u2026";
  if (seams_.shortName)
    if (const auto known = seams_.shortName(trimmedBlanks(to))) return "Ask " + *known;
  return "Ask";
}

std::string NewRequestModel::explanation() const {
  if (way == 1)
    return "Whoever has the link can send you files from a browser. They do not need " + appName_ +
           ", and they cannot see what others have sent.";
  return "They see it in " + appName_ +
         " and send from there. What they send is sealed on their computer for you.";
}

// Shown while the person types; a blank name is replaced by the placeholder, giving "Requests /
// Name".
std::string NewRequestModel::caption() const {
  const std::string shown = trimmedBlanks(name);
  return "Files arrive in Requests / " + (shown.empty() ? std::string("Name") : shown) + ".";
}

std::string NewRequestModel::link() const {
  return created ? center_->link(*created) : std::string();
}

std::string NewRequestModel::linkNote() const {
  if (!created) return {};
  std::string note = "Files arrive in Requests / " + created->name + " in your drive.";
  if (!center_->linksOpenAnywhere()) note += " For now the link opens on this computer only.";
  return note;
}

bool NewRequestModel::canCopyLink() const { return created && center_->linksCanOpen(); }

std::string NewRequestModel::askedTitle() const {
  if (!asked) return {};
  if (asked->code) return "Tell " + asked->who + " this code";
  return asked->who + " has been asked";
}

std::string NewRequestModel::askedLine() const {
  if (!asked) return {};
  if (asked->code)
    return "They type it once in " + appName_ + ". Then they can send, and later you need no code.";
  return "It is in their " + appName_ + ", under Shared.";
}

std::string NewRequestModel::shownCode() const {
  return asked && asked->code ? drive::ShareCode::format(*asked->code) : std::string();
}

std::string NewRequestModel::codeHint() const {
  if (!asked || !asked->code) return {};
  return "Say it, or send it in a message: any way except an email to the same address. If they "
         "have no " +
         appName_ + " account yet, an invitation is on its way to them.";
}

// No record comes back when a person is asked, so the folder name is worked out from the form with
// the engine's safeName(), where linkNote() reads it from the record.
std::string NewRequestModel::askedArrival() const {
  return "Files arrive in Requests / " + drive::ShareEngine::safeName(trimmedBlanks(name)) +
         " in your drive.";
}

void NewRequestModel::copyCode() {
  if (!asked || !asked->code) return;
  if (seams_.copy) seams_.copy(shownCode());
  copied = "code";
  changed();
}

void NewRequestModel::copyLink() {
  if (!canCopyLink()) return;
  if (seams_.copy) seams_.copy(link());
  copied = "link";
  changed();
}

void NewRequestModel::copyPassword() {
  if (!created || !created->password) return;
  if (seams_.copy) seams_.copy(std::string(created->password->view()));
  copied = "password";
  changed();
}

void NewRequestModel::setWay(int value) {
  // A problem belongs to the way it arose in, so a real switch clears it; choosing the current way
  // again leaves it standing.
  if (!canAskUsers_ || value == way) return;
  way = value;
  problem.reset();
  changed();
}

void NewRequestModel::create() {
  // The form is gone once a request was made, but a second click of a double click may still
  // arrive: it must not make a second request.
  if (creating_ || created || asked || !canSend()) return;
  // Raised before either path starts, because both can finish, and lower it again, before they
  // return.
  creating_ = true;
  changed();
  if (way == 1)
    makeLinkRequest();
  else
    askPerson();
}

void NewRequestModel::makeLinkRequest() {
  // The callback below captures `this` but may arrive after the model has gone. It checks this
  // weak token first and touches no member once it has expired.
  std::weak_ptr<bool> alive = alive_;
  const auto fail = [this](const std::string& message) {
    problem = message;
    creating_ = false;
    changed();
  };
  // Covers what is thrown before publishing is under way; a failure to publish arrives in the
  // callback as text instead. Both end with `problem` set and `creating_` lowered, so the form can
  // be sent again.
  try {
    const auto& engine = center_->engine();
    if (!engine) throw drive::ShareProblem(center_->problem().value_or("Set up the drive first."));
    // A request by link goes online as a link does: the web site would fail to file into an
    // own bucket, and the failure would only say to check the connection.
    center_->refuseLinksOfOwnStorage();
    // As for links: a link naming a port our page server does not hold would hand its secret
    // to whatever listens there.
    if (!center_->linksCanOpen())
      throw drive::ShareProblem(center_->problem().value_or("Links cannot be opened right now."));
    std::optional<drive::ShareDate> expires;
    // With 30 chosen, the date is 30 days after the centre's present time; with 0, `expires` stays
    // empty.
    if (days != 0) expires = daysAfter(center_->now(), days, center_->textClock());
    std::optional<std::string> kept;
    // Trimmed like the form's other fields, and left out when the switch is off, even if text
    // remains in the box.
    if (usePassword) kept = trimmedBlanks(password);
    const drive::ShareRecord record =
        engine->createRequest(name, from, note, expires, kept, std::nullopt);
    center_->publish(record, [this, alive](std::optional<drive::ShareRecord> made,
                                           std::string failure) {
      if (alive.expired()) return;
      // `created` stays empty here, so create() accepts another try.
      if (!made) {
        problem = failure;
        creating_ = false;
        changed();
        return;
      }
      center_->openRequestsFolder(*made);
      if (seams_.storeFrom) seams_.storeFrom(trimmedBlanks(from));
      // Must come before the copy: link() reads `created` and gives an empty string without it.
      created = made;
      if (seams_.copy) seams_.copy(link());
      copied = "link";
      problem.reset();
      creating_ = false;
      changed();
    });
  } catch (const drive::ShareProblem& refusal) {
    fail(refusal.message());
  } catch (const std::exception& error) {
    fail(error.what());
  }
}

void NewRequestModel::askPerson() {
  if (!seams_.ask) {
    problem = "Sign in to share with people.";
    creating_ = false;
    changed();
    return;
  }
  const std::string address = trimmedBlanks(to);
  std::weak_ptr<bool> alive = alive_;
  seams_.ask(address, name, note, days,
             [this, alive, address](std::optional<std::string> code,
                                    std::optional<std::string> failure) {
               if (alive.expired()) return;
               creating_ = false;
               // A failure outweighs a code: `asked` stays empty and the form remains open for
               // another try.
               if (failure) {
                 problem = failure;
               } else {
                 center_->reload();
                 problem.reset();
                 std::string who = address;
                 if (seams_.shortName)
                   if (const auto known = seams_.shortName(address)) who = *known;
                 // `who` is the known short name, or else the address typed. An empty `code` is a
                 // valid result: the person has been asked and the code texts stay away.
                 asked = Asked{who, code};
               }
               changed();
             });
}

}  // namespace brevanto::sharing
