#include "Brevanto/sharing/NewRequestModel.h"

#include <filesystem>
#include <system_error>

#include "Brevanto/sharing/ShareCenter.h"
#include "Brevanto/sharing/ShareSheetModel.h"
#include "DriveCore/sharing/ShareEngine.h"

namespace brevanto::sharing {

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

std::string NewRequestModel::caption() const {
  const std::string shown = trimmedBlanks(name);
  return "Files arrive in Requests / " + (shown.empty() ? std::string("Name") : shown) + ".";
}

std::string NewRequestModel::link() const {
  return created ? created->link(center_->linkText()) : std::string();
}

std::string NewRequestModel::linkNote() const {
  if (!created) return {};
  std::string note = "Files arrive in Requests / " + created->name + " in your drive.";
  if (!center_->linksOpenAnywhere()) note += " For now the link opens on this computer only.";
  return note;
}

void NewRequestModel::setWay(int value) {
  if (!canAskUsers_ || value == way) return;
  way = value;
  problem.reset();
  changed();
}

void NewRequestModel::create() {
  if (creating_ || !canSend()) return;
  creating_ = true;
  changed();
  if (way == 1)
    makeLinkRequest();
  else
    askPerson();
}

void NewRequestModel::makeLinkRequest() {
  std::weak_ptr<bool> alive = alive_;
  const auto fail = [this](const std::string& message) {
    problem = message;
    creating_ = false;
    changed();
  };
  try {
    const auto& engine = center_->engine();
    if (!engine) throw drive::ShareProblem(center_->problem().value_or("Set up the drive first."));
    std::optional<drive::ShareDate> expires;
    if (days != 0) expires = daysAfter(center_->now(), days, center_->textClock());
    std::optional<std::string> kept;
    if (usePassword) kept = trimmedBlanks(password);
    const drive::ShareRecord record =
        engine->createRequest(name, from, note, expires, kept, std::nullopt);
    center_->publish(record, [this, alive](std::optional<drive::ShareRecord> made,
                                           std::string failure) {
      if (alive.expired()) return;
      if (!made) {
        problem = failure;
        creating_ = false;
        changed();
        return;
      }
      center_->openRequestsFolder(*made);
      if (seams_.storeFrom) seams_.storeFrom(trimmedBlanks(from));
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
               if (failure) {
                 problem = failure;
               } else {
                 center_->reload();
                 problem.reset();
                 std::string who = address;
                 if (seams_.shortName)
                   if (const auto known = seams_.shortName(address)) who = *known;
                 asked = Asked{who, code};
               }
               changed();
             });
}

}  // namespace brevanto::sharing
