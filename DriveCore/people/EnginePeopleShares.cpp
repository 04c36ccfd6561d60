/*
 * Forwards the people engine's calls to the one ShareEngine it shares ownership of. Two things are
 * added on the way: passwords are turned from SecretString into the plain strings handed to the
 * engine, and publish() refuses an unprotected link before the engine is asked to put it online.
 */
#include "DriveCore/people/EnginePeopleShares.h"

#include "DriveCore/sharing/ShareEngine.h"

namespace drive {

namespace {

// No password stays none and does not become an empty string. The copy is an ordinary string, so
// it is made only at the call that hands it on.
std::optional<std::string> plain(const std::optional<SecretString>& secret) {
  if (!secret) return std::nullopt;
  return std::string(secret->view());
}

}  // namespace

EnginePeopleShares::EnginePeopleShares(std::shared_ptr<ShareEngine> engine)
    : engine_(std::move(engine)) {}

std::vector<ShareRecord> EnginePeopleShares::all() const { return engine_->all(); }

std::optional<ShareRecord> EnginePeopleShares::record(std::string_view id) const {
  return engine_->record(id);
}

// Goes to makeLink and returns the record that gives; putting the link online is a separate step
// through publish().
ShareRecord EnginePeopleShares::checkItem(std::uint64_t item, std::optional<ShareDate> expires,
                                          std::optional<SecretString> password,
                                          std::optional<std::string> person) {
  return engine_->makeLink(item, expires, plain(password), std::move(person));
}

ShareRecord EnginePeopleShares::createRequest(const std::string& name,
                                              std::optional<std::string> from,
                                              std::optional<std::string> note,
                                              std::optional<ShareDate> expires,
                                              std::optional<SecretString> password,
                                              std::optional<std::string> person) {
  return engine_->createRequest(name, std::move(from), std::move(note), expires, plain(password),
                                std::move(person));
}

// The record is looked up first because the kind, password and person are read from it. A file
// request passes without a password, as does a link made for a person, and an id with no record
// goes straight on to the engine.
void EnginePeopleShares::publish(const std::string& id) {
  // The engine checks this only when it has a site; a link that nobody could ever open
  // must not count as put online on a drive without one either.
  if (const std::optional<ShareRecord> found = engine_->record(id);
      found && found->kind == ShareKind::link && !found->password && !found->person) {
    throw ShareProblem("A link needs a password before it can be put online.");
  }
  engine_->publish(id);
}

void EnginePeopleShares::remove(std::string_view id) { engine_->remove(id); }

// The reference is the engine's own; engine_ keeps the engine alive as long as this object exists.
BlobStore& EnginePeopleShares::store() { return engine_->store(); }

}  // namespace drive
