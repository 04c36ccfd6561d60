/*
 * Takes asks from the server to an answer: a look lists them on a thread, looked() picks one,
 * show() puts it on screen, and allow() checks the typed digits before a second thread sends the
 * pass. Threads hold Shared, not this object, and bring results back in closures that check its
 * owner. looking_ and working allow one look and one approval at a time, and since the timer is
 * one-shot, a look has to rearm it when it ends.
 */
#include "Brevanto/people/DeviceCenter.h"

#include "DriveCore/platform/ThreadTracker.h"
#include "DriveCore/sharing/ShareManifest.h"

namespace brevanto {

namespace {

// Drops everything but ASCII digits, so "123 456" and "123-456" both become "123456".
std::string digitsOf(const std::string& text) {
  std::string digits;
  for (char c : text)
    if (c >= '0' && c <= '9') digits.push_back(c);
  return digits;
}

}  // namespace

// What the server threads may touch. Their closures hold it by shared_ptr, so a call in flight can
// finish after the centre is gone.
struct DeviceCenter::Shared {
  Shared(std::optional<drive::PeopleClient> client, const std::string& answeredFile) {
    if (client) door.emplace(std::move(*client), answeredFile);
  }
  std::optional<drive::DeviceDoor> door;
  // Set to null when the centre goes: results that arrive later are dropped. Read and
  // written on the main thread only.
  DeviceCenter* owner = nullptr;
  drive::ThreadTracker threads;
};

DeviceCenter::DeviceCenter(drive::PeopleClient client, Hooks hooks)
    : hooks_(std::move(hooks)),
      shared_(std::make_shared<Shared>(std::move(client), hooks_.answeredFile)) {
  shared_->owner = this;
}

std::unique_ptr<DeviceCenter> DeviceCenter::sample() {
  auto center = std::unique_ptr<DeviceCenter>(new DeviceCenter(drive::PeopleClient(""), Hooks{}));
  center->isSample_ = true;
  // With the door gone, the methods that would use it must return on isSample_ first; lookNow(),
  // allow() and refuse() do.
  center->shared_->door.reset();
  return center;
}

DeviceCenter::~DeviceCenter() { shared_->owner = nullptr; }

void DeviceCenter::changed() {
  if (hooks_.changed) hooks_.changed();
}

void DeviceCenter::start() {
  if (started_ || isSample_) return;
  started_ = true;
  if (hooks_.schedule) hooks_.schedule(soon);
}

// A call during a running look needs no timer, because looked() rearms it. Without a token the
// next try comes after 60 s.
void DeviceCenter::lookNow() {
  if (looking_ || isSample_) return;
  std::optional<drive::SecretString> token =
      hooks_.accountToken ? hooks_.accountToken() : std::nullopt;
  if (!token) {
    if (hooks_.schedule) hooks_.schedule(later);
    return;
  }
  looking_ = true;
  std::shared_ptr<Shared> shared = shared_;
  auto post = hooks_.post;
  shared->threads.start("device-look", [shared, post, token = *token] {
    std::vector<drive::DeviceAsk> asks = shared->door->asks(token);
    auto deliver = [shared, asks] {
      if (shared->owner) shared->owner->looked(asks);
    };
    if (post)
      post(deliver);
    else
      deliver();
  });
}

void DeviceCenter::looked(const std::vector<drive::DeviceAsk>& listed) {
  std::vector<drive::DeviceAsk> fresh;
  // Refused asks are filtered here because the server may list them until its deny call has gone
  // through, or for longer if no token was at hand.
  for (const drive::DeviceAsk& ask : listed)
    if (!refused_.count(ask.id)) fresh.push_back(ask);
  looking_ = false;
  std::optional<drive::DeviceAsk> choice;
  // An ask on screen is followed by id and never swapped for another. With A shown and only B
  // listed, the choice is empty, show() ends A as ranOut, and the look 3 s later picks B.
  if (asking) {
    for (const drive::DeviceAsk& ask : fresh)
      if (ask.id == asking->id) choice = ask;
  } else if (!fresh.empty()) {
    choice = fresh.front();
  }
  show(choice);
  if (hooks_.schedule) hooks_.schedule(fresh.empty() ? later : soon);
}

void DeviceCenter::show(const std::optional<drive::DeviceAsk>& ask) {
  // While an approval is being sent, the ask it belongs to stays as it is; its own result ends it.
  if (working) return;
  if (!ask) {
    if (!asking || allowed) return;
    if (!ended) {
      asking.reset();
      ended = Ended{Ended::Kind::ranOut, {}};
      changed();
    }
    return;
  }
  asking = ask;
  // The panel and the notification come once per id. Later looks at the same ask refresh its data
  // but keep the typed digits and the misses.
  if (!told_.count(ask->id)) {
    told_.insert(ask->id);
    allowed.reset();
    ended.reset();
    problem.reset();
    typed.clear();
    misses = 0;
    wrong = false;
    if (hooks_.showPanel) hooks_.showPanel();
    if (hooks_.notify)
      hooks_.notify("device-" + ask->id, "\u201C" + ask->name + "\u201D wants to open your drive",
                    "If it is yours, type the code it shows in " + hooks_.appDisplayName + ".");
  }
  changed();
}

void DeviceCenter::update(const std::string& text) {
  std::string digits = digitsOf(text).substr(0, 6);
  // Unchanged digits return early, so `wrong` stays set, and canAllow() false, until the digits
  // really differ.
  if (digits == typed) return;
  typed = digits;
  wrong = false;
  problem.reset();
  changed();
}

bool DeviceCenter::canAllow() const {
  return asking && asking->code && typed.size() == 6 && !wrong && !working;
}

bool DeviceCenter::codesMatch(const std::string& typed, const std::string& shown) {
  std::string a = digitsOf(typed), b = digitsOf(shown);
  if (a.size() != 6 || b.size() != 6) return false;
  unsigned difference = 0;
  // Gathers the differences of all positions instead of stopping at the first: 123456 against
  // 123457 leaves 1, so no match.
  for (int i = 0; i < 6; ++i) difference |= static_cast<unsigned>(a[i] ^ b[i]);
  return difference == 0;
}

void DeviceCenter::allow() {
  if (!canAllow()) return;
  // Copied because refuse() resets `asking` and the thread needs the ask later.
  const drive::DeviceAsk ask = *asking;
  if (!codesMatch(typed, *ask.code)) {
    ++misses;
    wrong = true;
    // The first miss leaves 2 tries, the second 1, and the third 0, which refuses the ask.
    const int left = tries - misses;
    if (left > 0) {
      problem = "That is not the code on \u201C" + ask.name + "\u201D. " +
                (left == 1 ? std::string("1 try") : std::to_string(left) + " tries") + " left.";
      changed();
    } else {
      refuse(ask);
      ended = Ended{Ended::Kind::refused, ask.name};
      changed();
    }
    return;
  }
  if (isSample_) {
    allowed = ask.name;
    changed();
    return;
  }
  std::optional<drive::SecretString> token =
      hooks_.accountToken ? hooks_.accountToken() : std::nullopt;
  if (!token || !hooks_.pass) return;
  working = true;
  problem.reset();
  changed();
  std::shared_ptr<Shared> shared = shared_;
  auto post = hooks_.post;
  auto makePass = hooks_.pass;
  shared->threads.start("device-allow", [shared, post, makePass, ask, token = *token] {
    std::optional<std::string> failure;
    // makePass() may throw too, and an exception that left the thread would end the process, so
    // everything is caught here.
    try {
      shared->door->approve(ask.id, makePass(), token);
    } catch (const drive::ShareProblem& problem) {
      failure = problem.message();
    } catch (...) {
      failure = notConnected;
    }
    auto deliver = [shared, ask, failure] {
      DeviceCenter* center = shared->owner;
      if (!center) return;
      center->working = false;
      // After a failure the ask and the digits stay, so the person can press allow again without
      // retyping.
      if (failure) {
        center->problem = failure;
      } else {
        center->allowed = ask.name;
        center->asking.reset();
      }
      center->changed();
    };
    if (post)
      post(deliver);
    else
      deliver();
  });
}

void DeviceCenter::refuse(const drive::DeviceAsk& ask) {
  // Recorded before the server is told, so the ask stays away on this computer even when there is
  // no token.
  refused_.insert(ask.id);
  asking.reset();
  typed.clear();
  changed();
  if (isSample_) return;
  std::optional<drive::SecretString> token =
      hooks_.accountToken ? hooks_.accountToken() : std::nullopt;
  if (!token) return;
  std::shared_ptr<Shared> shared = shared_;
  shared->threads.start("device-deny",
                        [shared, id = ask.id, token = *token] { shared->door->deny(id, token); });
}

void DeviceCenter::dismiss() {
  allowed.reset();
  ended.reset();
  changed();
}

}  // namespace brevanto
