/*
 * Turns a shot's name into a QML view in a fixed state, over sample data. sharingShot picks one of
 * three builders by the name's prefix. The builder makes a sample centre at a fixed moment, puts a
 * model into the state the name asks for and wraps it in an adapter. The properties carry that
 * adapter as a bare pointer, and the shot's keep member owns it, so a caller must hold the shot
 * for as long as its view can read the model.
 */
#include "Brevanto/sharing/SharingShots.h"

#include <QTemporaryDir>
#include <algorithm>
#include <cctype>
#include <chrono>

#include "Brevanto/sharing/PeopleRows.h"
#include "Brevanto/sharing/ShareCenter.h"
#include "Brevanto/sharing/SharedSectionModel.h"
#include "Brevanto/sharing/SharingAdapters.h"

namespace brevanto::sharing {

namespace {

// A fixed moment, so the texts of the shots do not move: 17 December 2026, 14:00 UTC.
drive::ShareDate shotNow() {
  return drive::ShareDate(std::chrono::seconds(1797516000));
}

// The folder lives here because QTemporaryDir deletes its directory when destroyed, and the
// sheet's item lies inside it.
struct SheetKept {
  std::unique_ptr<QTemporaryDir> folder;
  std::unique_ptr<ShareSheetAdapter> adapter;
};

SharingShot sheetShot(const std::string& name) {
  auto kept = std::make_shared<SheetKept>();
  auto center = ShareCenter::sample(shotNow());
  std::filesystem::path item = "/home/ann/Brevanto/Trips/Lisbon at dusk.jpg";
  FileKind kind = FileKind::image;
  if (name == "share-sheet-folder") {
    kept->folder = std::make_unique<QTemporaryDir>();
    // This shot's item is a real directory; the other shots only name a path.
    item = std::filesystem::path(kept->folder->path().toStdString()) / "Wedding photos";
    std::filesystem::create_directories(item);
    kind = FileKind::none;
  } else if (name == "share-sheet-film") {
    item = "/home/ann/Brevanto/Trips/Lisbon shoot, final edit with the long title kept whole.mov";
    kind = FileKind::movie;
  }
  ShareSheetModel::Seams seams;
  // Answers from the chosen kind without looking at the disk, so the item need not exist. The kind
  // is captured by value, so this must come after the branches that change it.
  seams.kindOf = [kind](const std::filesystem::path&) { return kind; };
  auto model = std::make_unique<ShareSheetModel>(item, center, 30, "VX7K-QP2M-8RTD-H4WN-3ZEB",
                                                 name != "share-sheet-folder", "Brevanto",
                                                 std::move(seams));
  model->visible = true;
  if (name == "share-sheet-folder")
    model->problem = "The link could not be put online. Check the internet connection and try again.";
  if (name == "share-sheet-short") model->password = "short";
  if (name == "share-sheet-done") {
    // A copy, so the new expiry stays out of the centre's own list. Thirty days matches the number
    // given to the model above: 17 December 2026 becomes 16 January 2027.
    drive::ShareRecord record = center->links().front();
    record.expires = daysAfter(shotNow(), 30, center->textClock());
    model->created = record;
    model->copied = "link";
  }
  kept->adapter = std::make_unique<ShareSheetAdapter>(std::move(model));
  QObject* adapter = kept->adapter.get();
  return {QStringLiteral("sharing/ShareChrome.qml"),
          {{"model", QVariant::fromValue(adapter)}, {"shotMode", true}},
          kept};
}

struct RequestKept {
  std::unique_ptr<NewRequestAdapter> adapter;
  // The answer of an ask that never comes: the sheet stays at work.
  std::function<void(std::optional<std::string>, std::optional<std::string>)> pending;
};

SharingShot requestShot(const std::string& name) {
  auto kept = std::make_shared<RequestKept>();
  auto center = ShareCenter::sample(shotNow());
  // True for the failed shot alone; it changes two constructor arguments and later sets the
  // problem text.
  const bool signedOut = name == "request-sheet-failed";
  NewRequestModel::Seams seams;
  seams.shortName = [](const std::string& address) -> std::optional<std::string> {
    std::string lower = address;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "mia@example.com") return "Mia";
    return std::nullopt;
  };
  // A bare pointer, since the model ends up inside kept: capturing the shared pointer would form a
  // cycle that never frees.
  RequestKept* raw = kept.get();
  seams.ask = [raw](const std::string&, const std::string&, const std::string&, int,
                    std::function<void(std::optional<std::string>, std::optional<std::string>)>
                        answer) { raw->pending = std::move(answer); };
  auto model = std::make_unique<NewRequestModel>(center, signedOut ? 1 : 0, !signedOut, "Ann", 14,
                                                 "VX7K-QP2M-8RTD-H4WN-3ZEB", "Brevanto",
                                                 std::move(seams));
  NewRequestModel& m = *model;
  // The plain shot keeps the form as the model starts it; every other one has a name and a note.
  if (name != "request-sheet") {
    m.name = "Lisbon shoot footage";
    m.note = "The raw clips from Tuesday";
  }
  if (name == "request-sheet-filled" || name == "request-sheet-password" ||
      name == "request-sheet-link")
    m.setWay(1);
  if (name == "request-sheet-password") m.usePassword = true;
  if (name == "request-sheet-person" || name == "request-sheet-working" ||
      name.rfind("request-sheet-asked", 0) == 0)
    m.to = "mia@example.com";
  // Comes after the name and address are filled in, so the request starts from a complete form.
  if (name == "request-sheet-working") m.create();
  if (name == "request-sheet-asked") m.asked = NewRequestModel::Asked{"Mia", "K7QF2MXA9TRD"};
  if (name == "request-sheet-asked-sent") m.asked = NewRequestModel::Asked{"Mia", std::nullopt};
  if (name == "request-sheet-link") {
    drive::ShareRecord record = center->requests().back();
    // The sample record takes the form's name, so the finished link and the form agree.
    record.name = m.name;
    m.created = record;
    m.copied = "link";
  }
  if (signedOut)
    m.problem = "There is already a request called Lisbon shoot footage.";
  kept->adapter = std::make_unique<NewRequestAdapter>(std::move(model));
  kept->adapter->visible = true;
  QObject* adapter = kept->adapter.get();
  return {QStringLiteral("sharing/ShareChrome.qml"),
          {{"model", QVariant::fromValue(adapter)},
           {"shotMode", true},
           {"page", QStringLiteral("NewRequestSheet.qml")}},
          kept};
}

// Members are destroyed in reverse order: the adapter goes before the model it refers to, and the
// model before the people rows it was given.
struct SectionKept {
  std::shared_ptr<ShareCenter> center;
  std::unique_ptr<SamplePeopleRows> people;
  std::unique_ptr<SharedSectionModel> model;
  std::unique_ptr<SharedSectionAdapter> adapter;
};

SharingShot sectionShot(const std::string& name) {
  auto kept = std::make_shared<SectionKept>();
  const bool empty = name == "shared-empty";
  kept->center = ShareCenter::sample(shotNow());
  kept->people = std::make_unique<SamplePeopleRows>(shotNow(), empty);
  if (empty) kept->center->setSample({});
  if (name == "shared-sending")
    kept->people->sendings_ = {
        {"r1", SendingState{5, 2, 52'000'000, 23'400'000, std::nullopt, false}}};
  SharedSectionModel::Seams seams;
  // Fixed facts stand in for a mounted drive, so the section needs no real one.
  seams.facts = [] {
    SharedSectionModel::Facts facts;
    facts.hasDrive = true;
    facts.mounted = true;
    facts.mountPoint = "/home/ann/Brevanto";
    return facts;
  };
  kept->model = std::make_unique<SharedSectionModel>(kept->center, *kept->people, std::move(seams));
  // Uses the id of the first sample link, so the action names a link the centre holds.
  if (name == "shared-stop") kept->model->act(SharedRow::Kind::share, kept->center->links().front().id, "Stop");
  kept->adapter = std::make_unique<SharedSectionAdapter>(*kept->model);
  kept->adapter->setPeople(kept->people.get());
  QObject* adapter = kept->adapter.get();
  return {QStringLiteral("sharing/SharedView.qml"), {{"model", QVariant::fromValue(adapter)}},
          kept};
}

}  // namespace

const std::vector<std::string>& sharingShotNames() {
  // Built once on the first call, so the returned reference stays valid for later callers.
  static const std::vector<std::string> names = {
      "share-sheet",  "share-sheet-film", "share-sheet-folder", "share-sheet-short",
      "share-sheet-done", "shared", "shared-empty", "shared-sending", "shared-stop",
      "request-sheet", "request-sheet-filled", "request-sheet-password", "request-sheet-person",
      "request-sheet-working", "request-sheet-asked", "request-sheet-asked-sent",
      "request-sheet-link", "request-sheet-failed"};
  return names;
}

std::optional<SharingShot> sharingShot(const std::string& name) {
  if (name.rfind("share-sheet", 0) == 0) return sheetShot(name);
  if (name.rfind("request-sheet", 0) == 0) {
    const auto& names = sharingShotNames();
    // A name such as "request-sheet-other" passes the prefix test but is not listed, so it gives
    // no shot.
    if (std::find(names.begin(), names.end(), name) == names.end()) return std::nullopt;
    return requestShot(name);
  }
  // The hyphen keeps a name like "sharedother" from matching; it falls through to none.
  if (name == "shared" || name.rfind("shared-", 0) == 0) return sectionShot(name);
  return std::nullopt;
}

}  // namespace brevanto::sharing
