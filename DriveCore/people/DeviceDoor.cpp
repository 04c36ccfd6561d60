#include "DriveCore/people/DeviceDoor.h"

#include <fcntl.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "DriveCore/account/AccountRefusal.h"
#include "DriveCore/people/PeopleCrypto.h"
#include "DriveCore/platform/FileSystem.h"
#include "DriveCore/sharing/Base64.h"
#include "DriveCore/sharing/ShareManifest.h"

namespace drive {

using ProgressKind = DeviceDoor::Progress::Kind;

std::optional<std::string> DeviceDoor::Asking::code() const {
  if (!answerer) return std::nullopt;
  return asker.code(*answerer);
}

namespace {

std::set<std::string> readAnsweredIds(const std::string& file) {
  std::set<std::string> ids;
  if (file.empty()) return ids;
  try {
    std::optional<Bytes> bytes =
        FileSystem::standard().readFile(AT_FDCWD, file, FileSystem::Resolve::plain);
    if (!bytes) return ids;
    nlohmann::json json = nlohmann::json::parse(bytes->begin(), bytes->end());
    for (const nlohmann::json& id : json.at("answered"))
      if (id.is_string()) ids.insert(id.get<std::string>());
  } catch (const std::exception&) {
    // Without the record this computer only leaves its own earlier asks to run out.
    ids.clear();
  }
  return ids;
}

}  // namespace

DeviceDoor::DeviceDoor(PeopleClient client, std::string answeredFile)
    : client_(std::move(client)),
      answeredFile_(std::move(answeredFile)),
      answered_(readAnsweredIds(answeredFile_)) {}

void DeviceDoor::noteAnswered(const std::string& id) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!answered_.insert(id).second) return;
  }
  writeAnswered();
}

void DeviceDoor::forgetAnswered(const std::function<bool(const std::string&)>& gone) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (std::erase_if(answered_, gone) == 0) return;
  }
  writeAnswered();
}

void DeviceDoor::writeAnswered() {
  if (answeredFile_.empty()) return;
  std::lock_guard<std::mutex> order(writeLock_);
  nlohmann::json json = {{"answered", nlohmann::json::array()}};
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (const std::string& id : answered_) json["answered"].push_back(id);
  }
  const std::filesystem::path file(answeredFile_);
  try {
    FileSystem& files = FileSystem::standard();
    UniqueFd folder = files.makePrivateDirectories(AT_FDCWD, file.parent_path().string(),
                                                   FileSystem::Resolve::plain);
    files.writeAtomically(folder.get(), folder.get(), file.filename().string(),
                          bytesOf(json.dump()), 0600);
  } catch (const std::exception&) {
    // The set in memory still holds; a restart before the next good write forgets at most
    // these asks, which then run out on the server as they did before the record existed.
  }
}

DeviceDoor::Asking DeviceDoor::ask(const std::string& name, const SecretString& token) {
  DeviceApproval::Asker asker;
  std::string id = client_.ask(asker.pledge(), name, token);
  return Asking{std::move(id), std::move(asker), std::nullopt};
}

DeviceDoor::Progress DeviceDoor::check(Asking& asking, const SecretString& token) {
  PeopleClient::AskState state;
  try {
    state = PeopleClient::decodeAskState(client_.call(
        "GET", "devices/ask/" + PeopleClient::segment(asking.id), std::nullopt, token));
  } catch (const AccountRefusal& refusal) {
    if (refusal.reason() == AccountRefusal::Reason::other) return Progress::of(ProgressKind::gone);
    throw;
  }
  if (state.state == "asked") return Progress::of(ProgressKind::waiting);
  if (state.state == "denied") return Progress::of(ProgressKind::denied);
  if (state.state != "answered" && state.state != "revealed" && state.state != "approved")
    return Progress::of(ProgressKind::gone);
  std::optional<Bytes> key = state.key ? dataFromBase64URL(*state.key) : std::nullopt;
  if (!key || key->size() != people_crypto::kKeySize) return Progress::of(ProgressKind::gone);
  // Another computer's key in place of the one that answered first: not this ask's approval.
  if (asking.answerer && *asking.answerer != *key) return Progress::of(ProgressKind::denied);
  asking.answerer = *key;

  if (state.state == "answered") {
    client_.reveal(asking.id, asking.asker.publicKey(), asking.asker.nonce(), token);
    return Progress{ProgressKind::code, *asking.code(), std::nullopt};
  }
  if (state.state == "approved" && state.box) {
    if (std::optional<Bytes> box = dataFromBase64URL(*state.box)) {
      try {
        return Progress{ProgressKind::approved, {}, asking.asker.open(*box, *key)};
      } catch (const std::exception&) {
        return Progress::of(ProgressKind::denied);
      }
    }
  }
  return Progress{ProgressKind::code, *asking.code(), std::nullopt};
}

void DeviceDoor::cancel(const Asking& asking, const SecretString& token) noexcept {
  try {
    client_.call("DELETE", "devices/ask/" + PeopleClient::segment(asking.id), std::nullopt, token);
  } catch (...) {
    // Withdrawing is best effort: the server lets an ask run out on its own.
  }
}

std::vector<DeviceAsk> DeviceDoor::asks(const SecretString& token) {
  PeopleClient::Asks listed;
  try {
    listed = PeopleClient::decodeAsks(client_.call("GET", "devices/asks", std::nullopt, token));
  } catch (...) {
    return {};
  }
  std::vector<DeviceAsk> result;
  std::set<std::string> ids;
  for (const PeopleClient::Asks::Ask& ask : listed.asks) {
    ids.insert(ask.id);
    std::string name = ask.name ? *ask.name : unnamed;
    if (ask.state == "asked") {
      DeviceApproval::Answerer answerer;
      try {
        client_.answer(ask.id, answerer.publicKey(), token);
      } catch (...) {
        continue;  // tried again at the next list
      }
      {
        std::lock_guard<std::mutex> guard(lock_);
        answering_.insert_or_assign(ask.id, std::move(answerer));
      }
      noteAnswered(ask.id);
      result.push_back({ask.id, std::move(name), std::nullopt});
    } else if (ask.state == "answered" || ask.state == "revealed") {
      std::optional<DeviceApproval::Answerer> answerer;
      bool answeredHere = false;
      {
        std::lock_guard<std::mutex> guard(lock_);
        auto found = answering_.find(ask.id);
        if (found != answering_.end()) answerer = found->second;
        answeredHere = answered_.count(ask.id) != 0;
      }
      if (!answerer) {
        // Answered here before a restart: the key is gone, so no code can ever match. Denying
        // tells the new computer at once instead of leaving it to wait for the server's end;
        // a failed deny is tried again by the next list.
        if (answeredHere && denyQuietly(ask.id, token))
          forgetAnswered([&](const std::string& id) { return id == ask.id; });
        // Otherwise another computer of the account answered it and approves it: denying it
        // here would refuse a person who is comparing codes over there.
        continue;
      }
      if (ask.state == "answered") {
        result.push_back({ask.id, std::move(name), std::nullopt});
        continue;
      }
      std::optional<Bytes> pledge = dataFromBase64URL(ask.pledge);
      std::optional<Bytes> key = ask.key ? dataFromBase64URL(*ask.key) : std::nullopt;
      std::optional<Bytes> nonce = ask.nonce ? dataFromBase64URL(*ask.nonce) : std::nullopt;
      std::optional<std::string> code;
      if (pledge && key && nonce) code = answerer->code(*pledge, *key, *nonce);
      if (!code) {
        denyQuietly(ask.id, token);  // left out here either way
        continue;
      }
      {
        std::lock_guard<std::mutex> guard(lock_);
        shown_.insert_or_assign(ask.id, Shown{*key, *nonce});
      }
      result.push_back({ask.id, std::move(name), *code});
    }
  }
  {
    std::lock_guard<std::mutex> guard(lock_);
    std::erase_if(answering_, [&](const auto& entry) { return !ids.count(entry.first); });
    std::erase_if(shown_, [&](const auto& entry) { return !ids.count(entry.first); });
  }
  forgetAnswered([&](const std::string& id) { return !ids.count(id); });
  return result;
}

void DeviceDoor::approve(const std::string& id, const DevicePass& pass, const SecretString& token) {
  std::optional<DeviceApproval::Answerer> answerer;
  std::optional<Shown> shown;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = answering_.find(id);
    if (found != answering_.end()) answerer = found->second;
  }
  if (!answerer) throw ShareProblem(noLongerWaiting);
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = shown_.find(id);
    if (found != shown_.end()) shown = found->second;
  }
  if (!shown) throw ShareProblem(noLongerWaiting);
  Bytes box = answerer->seal(pass, shown->asker, shown->nonce);
  client_.approve(id, box, token);
  {
    std::lock_guard<std::mutex> guard(lock_);
    answering_.erase(id);
    shown_.erase(id);
  }
  forgetAnswered([&](const std::string& answered) { return answered == id; });
}

void DeviceDoor::deny(const std::string& id, const SecretString& token) noexcept {
  try {
    client_.deny(id, token);
  } catch (...) {
    // The person said no: this computer forgets the ask whatever the server answered.
  }
  {
    std::lock_guard<std::mutex> guard(lock_);
    answering_.erase(id);
    shown_.erase(id);
  }
  forgetAnswered([&](const std::string& answered) { return answered == id; });
}

bool DeviceDoor::denyQuietly(const std::string& id, const SecretString& token) {
  try {
    client_.deny(id, token);
    return true;
  } catch (...) {
    return false;  // the caller decides whether the ask is tried again
  }
}

}  // namespace drive
