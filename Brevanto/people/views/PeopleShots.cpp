/*
 * Builds ready-made scenes of the people views for pictures. peopleShot checks a name against the
 * list and picks a builder, which puts a model into a fixed state by setting its fields, wraps it
 * in the same adapter class the app uses and returns the QML file, its properties and a keeper.
 * The properties hold a bare pointer to the adapter, so the keeper must live as long as the scene
 * does.
 */
#include "Brevanto/people/views/PeopleShots.h"

#include <QObject>
#include <algorithm>

#include "Brevanto/people/DeviceAskModel.h"
#include "Brevanto/people/DeviceCenter.h"
#include "Brevanto/people/PeopleCenter.h"
#include "Brevanto/people/PersonSheetModel.h"
#include "Brevanto/people/views/DeviceAskAdapter.h"
#include "Brevanto/people/views/DevicePanel.h"
#include "Brevanto/people/views/PersonPanel.h"

namespace brevanto::people {

namespace {

constexpr const char* kDevice = "Jonas\u2019s Laptop";
constexpr const char* kCode = "482 913";

// The variant does not own the adapter; the keeper beside it does.
QVariantMap modelOf(QObject* adapter) { return {{"model", QVariant::fromValue(adapter)}}; }

PeopleShot personShot(PersonSheetModel::Step step, bool problem) {
  auto model = PersonSheetModel::sample("Summer Plans.pdf", step);
  if (problem) {
    model->email = "mia.koller@example.com";
    model->problem = "That is your own address.";
  }
  // Each builder has its own Keep type, which the shot needs only to hold the objects alive.
  struct Keep {
    std::shared_ptr<PersonSheetModel> model;
    std::unique_ptr<PersonSheetAdapter> adapter;
  };
  auto keep = std::make_shared<Keep>();
  keep->model = model;
  keep->adapter = std::make_unique<PersonSheetAdapter>(model, PersonSheetAdapter::Around{});
  return {QStringLiteral("people/PersonChrome.qml"), modelOf(keep->adapter.get()), keep};
}

PeopleShot deviceShot(const std::string& state) {
  // The order matters: the adapter refers to the centre and, declared last, is destroyed first.
  struct Keep {
    std::unique_ptr<DeviceCenter> center;
    std::unique_ptr<DeviceAllowAdapter> adapter;
  };
  auto keep = std::make_shared<Keep>();
  keep->center = DeviceCenter::sample();
  DeviceCenter& c = *keep->center;
  c.visible = true;
  // Every state begins as an open request without a code. The tests below are independent, so a
  // state can match several: device-allow gets its code from the first and its three digits from
  // the second.
  c.asking = drive::DeviceAsk{"ask-1", kDevice, std::nullopt};
  // Left without a code, the waiting state makes the adapter show its waiting line and disable the
  // field.
  if (state != "device-allow-waiting") c.asking->code = kCode;
  if (state == "device-allow" || state == "device-allow-waiting") c.typed = "482";
  if (state == "device-allow-typed") c.typed = "482913";
  if (state == "device-allow-wrong") {
    // The last two digits of the right code, swapped.
    c.typed = "482931";
    c.misses = 1;
    c.wrong = true;
    c.problem = std::string("That is not the code on \u201c") + kDevice + "\u201d. 2 tries left.";
  }
  if (state == "device-allowing") {
    c.typed = "482913";
    c.working = true;
  }
  // The adapter looks at allowed before anything else, so setting it is enough to choose the
  // result view.
  if (state == "device-allowed") {
    c.asking.reset();
    c.allowed = kDevice;
  }
  if (state == "device-allow-refused") {
    c.asking.reset();
    c.ended = DeviceCenter::Ended{DeviceCenter::Ended::Kind::refused, kDevice};
  }
  if (state == "device-allow-ranout") {
    c.asking.reset();
    // The name stays empty because the view's text for a request that ran out names no device.
    c.ended = DeviceCenter::Ended{DeviceCenter::Ended::Kind::ranOut, {}};
  }
  // With no close callback, the buttons that end the panel leave it alone.
  keep->adapter = std::make_unique<DeviceAllowAdapter>(c, nullptr);
  return {QStringLiteral("people/DeviceChrome.qml"), modelOf(keep->adapter.get()), keep};
}

PeopleShot askShot(const std::string& state) {
  using Kind = DeviceAskModel::Step::Kind;
  // A name without a line below is drawn with the default step, so a new device-ask name needs a
  // line here as well as in the list.
  DeviceAskModel::Step step;
  if (state == "device-ask") step = DeviceAskModel::Step::of(Kind::waiting);
  if (state == "device-ask-code") step = DeviceAskModel::Step::of(Kind::code, kCode);
  if (state == "device-ask-opening") step = DeviceAskModel::Step::of(Kind::opening);
  if (state == "device-ask-denied") step = DeviceAskModel::Step::of(Kind::denied);
  if (state == "device-ask-gone") step = DeviceAskModel::Step::of(Kind::gone);
  if (state == "device-ask-failed")
    step = DeviceAskModel::Step::of(Kind::failed, DeviceAskModel::noConnection);
  struct Keep {
    std::unique_ptr<DeviceAskModel> model;
    std::unique_ptr<DeviceAskAdapter> adapter;
  };
  auto keep = std::make_shared<Keep>();
  keep->model = std::make_unique<DeviceAskModel>(step);
  keep->adapter = std::make_unique<DeviceAskAdapter>(*keep->model, DeviceAskAdapter::Around{});
  return {QStringLiteral("people/DeviceAskShot.qml"), modelOf(keep->adapter.get()), keep};
}

}  // namespace

// Built on the first call and kept for the whole run, so the reference stays valid. A name missing
// here cannot be reached through peopleShot.
const std::vector<std::string>& peopleShotNames() {
  // The renderer's names for these views first, then states of ours they do not name.
  static const std::vector<std::string> names = {
      "person-sheet",         "person-code",         "person-sent",        "device-ask",
      "device-ask-code",      "device-ask-denied",   "device-allow",       "device-allow-waiting",
      "device-allow-typed",   "device-allow-wrong",  "device-allowed",     "device-allow-refused",
      "device-allow-ranout",  "person-form-problem", "device-allowing",    "device-ask-opening",
      "device-ask-gone",      "device-ask-failed"};
  return names;
}

std::optional<PeopleShot> peopleShot(const std::string& name) {
  const auto& names = peopleShotNames();
  // Turns unknown names away here, because deviceShot at the end would draw an open request for
  // any string.
  if (std::find(names.begin(), names.end(), name) == names.end()) return std::nullopt;
  using Step = PersonSheetModel::Step;
  if (name == "person-sheet") return personShot(Step{}, false);
  if (name == "person-form-problem") return personShot(Step{}, true);
  if (name == "person-code") return personShot(Step{Step::Kind::code, "W2PJ6TB8NQ4C"}, false);
  if (name == "person-sent") return personShot(Step{Step::Kind::sent, {}}, false);
  // rfind with position 0 is a prefix test: device-ask-gone matches, while device-allow differs at
  // its ninth character and falls through to deviceShot.
  if (name.rfind("device-ask", 0) == 0) return askShot(name);
  return deviceShot(name);
}

}  // namespace brevanto::people
