/*
 * Builds the main window in a set of named states for pictures, with made-up facts in place of
 * live controllers. A name selects the facts, which feed a home adapter and a window adapter
 * through functions that return the same values at every read. The clock and zone are fixed too,
 * so greetings and day words do not depend on when or where a picture is taken.
 */
#include "Brevanto/home/HomeShots.h"

#include <algorithm>

#include "Brevanto/home/HomeAdapter.h"
#include "Brevanto/mainwindow/MainWindowAdapter.h"

namespace brevanto::home {

namespace {

using mainwindow::MainWindowAdapter;
using mainwindow::MainWindowFacts;
using mainwindow::MainWindowModel;
using mainwindow::Section;

// Saturday 19 December 2026, 18:30 UTC: the pictures' clock.
const Date kNow = Date(std::chrono::seconds(1797705000));

// The window adapter is given a bare pointer to the home adapter. Members are destroyed in reverse
// order, so `home` must stay declared first to outlive `window`.
struct Window {
  std::unique_ptr<HomeAdapter> home;
  std::unique_ptr<MainWindowAdapter> window;
};

// The id is the key under which the uploading state gives its seconds left. 31 of 48 million bytes
// shows as "64 percent".
drive::UploadStatus upload() {
  drive::UploadStatus u;
  u.id = 1;
  u.path = "/Projects/Harbour survey.pdf";
  u.size = 48'000'000;
  u.uploaded = 31'000'000;
  return u;
}

// Starts from a signed-in drive with 312.4 GB of 1 TB used, and each name changes only what its
// state needs. "main-idle" has no branch, as it is that starting point.
HomeFacts factsFor(const std::string& name) {
  HomeFacts f;
  f.hasDrive = name != "main-not-set-up";
  f.onAccountStorage = f.hasDrive;
  f.signedIn = name != "main-signed-out" && name != "main-not-set-up";
  f.accountName = "Ann Lee";
  f.accountQuota = 1'000'000'000'000;
  f.status.usedBytes = name == "main-not-set-up" ? 0 : 312'400'000'000;
  f.status.quotaBytes = name == "main-not-set-up" ? 0 : 1'000'000'000'000;
  if (name == "main-sample") {
    // The sample's quota is the fixed one of a computer without an account.
    f.sample = true;
    f.signedIn = false;
  }
  if (name == "main-signed-out") {
    f.waitsForSignIn = true;
    f.status.pending = 3;
  }
  if (name == "main-offline") f.status.offline = true;
  if (name == "main-uploading") {
    f.status.pending = 4;
    f.status.uploading = {upload()};
    f.uploadLeft = {{1, 420}};
  }
  if (name == "main-full") {
    f.full = true;
    f.status.usedBytes = 996'000'000'000;
  }
  if (name == "main-cards") {
    SpaceFacts space;
    space.phase = SpaceFacts::Phase::ready;
    space.chosenBytes = 18'600'000'000;
    space.keepBytes = 12'100'000'000;
    using Stage = MoveRecord::Stage;
    // Oldest first, as the model expects, so the upload heads the activity card. The other move
    // finished 26 hours before the fixed clock, which reads as "yesterday".
    space.moves = {{"/home/ann/Old Projects", 12'100'000'000, Stage::done, kNow - std::chrono::hours(30),
                    kNow - std::chrono::hours(26)},
                   {"/home/ann/Camera Imports", 6'500'000'000, Stage::uploading, kNow, std::nullopt}};
    f.space = space;
    ShareFacts shares;
    shares.records = {{"Harbour plans", std::string("maya@example.org")},
                      {"Trip photos", std::string("jonas@example.org")},
                      {"Budget", {}}};
    shares.incoming = 2;
    // Every address but Maya's gives Jonas, which is enough for these two links; the waiting ask
    // brings its own name.
    shares.displayName = [](const std::string& address) {
      return address == "maya@example.org" ? std::string("Maya Okafor") : std::string("Jonas Weber");
    };
    shares.waiting = {{"lena@example.org", std::string("Lena Park")}};
    f.shares = shares;
  }
  return f;
}

}  // namespace

const std::vector<std::string>& homeShotNames() {
  static const std::vector<std::string> names = {
      "main-sample", "main-idle",  "main-uploading",  "main-signed-out", "main-offline",
      "main-full",   "main-cards", "main-not-set-up", "main-section"};
  return names;
}

// An unknown name gives nothing, so a new state has to be added to the list above as well as to
// `factsFor`.
std::optional<HomeShot> homeShot(const std::string& name) {
  const auto& names = homeShotNames();
  if (std::find(names.begin(), names.end(), name) == names.end()) return std::nullopt;
  auto window = std::make_shared<Window>();
  const HomeFacts facts = factsFor(name == "main-section" ? "main-idle" : name);
  HomeAdapter::Links links;
  // Captured by value, because the adapter calls the function after this one has returned.
  links.facts = [facts] { return facts; };
  links.now = [] { return kNow; };
  links.zone = "UTC";
  window->home = std::make_unique<HomeAdapter>(std::move(links));
  MainWindowFacts w;
  w.sample = facts.sample;
  w.hasDrive = facts.hasDrive;
  w.signedIn = facts.signedIn || facts.sample;
  w.accountName = facts.accountName;
  w.accountEmail = "ann@example.com";
  if (name == "main-cards") {
    // Every badge of the live sidebar: shares, moves, ideas and the rules' waiting moves.
    w.shareRecords = 3;
    // Set by hand to match the two moves in `factsFor`, like the three share records; keep them in
    // step.
    w.spaceMoves = 2;
    w.suggestions = 5;
    w.rulesWaiting = 4;
    w.aiRules = true;
  }
  const Section first = name == "main-section" ? Section::shared : Section::home;
  window->window = std::make_unique<MainWindowAdapter>(MainWindowModel(first, {}), [w] { return w; },
                                                       window->home.get());
  QObject* adapter = window->window.get();
  // The shot carries `window` along with the bare adapter pointer, as that shared owner keeps both
  // adapters alive.
  return HomeShot{QStringLiteral("MainWindow.qml"), {{"model", QVariant::fromValue(adapter)}},
                  true, window};
}

}  // namespace brevanto::home
