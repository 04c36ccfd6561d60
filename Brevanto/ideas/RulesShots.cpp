/*
 * Maps a shot's name to a QML view and a ready adapter filled with fixed sample data. Each call
 * builds a fresh Sample that owns the controllers, the sheet and the adapter, and shotOf returns
 * it inside the shot, so the pointers handed to QML live as long as the shot does. Names of the
 * suggest sheet's steps go through sheetSample; the other names have their own branch in
 * rulesShot.
 */
#include "Brevanto/ideas/RulesShots.h"

#include "Brevanto/ideas/SuggestCenter.h"
#include "Brevanto/ideas/SuggestPanel.h"
#include "Brevanto/ideas/SuggestionsAdapter.h"
#include "Brevanto/platform/LanguageModel.h"
#include "Brevanto/rules/RulesAdapters.h"

namespace brevanto::search {

namespace {

// The order of the members is a rule: they are destroyed from last to first, so the adapter goes
// before the sheet, the suggestions, the model and the centre it may refer to.
struct Sample {
  std::unique_ptr<RulesCenter> center = RulesCenter::sample();
  NoModel model;
  std::unique_ptr<SuggestSheetModel> sheet;
  std::unique_ptr<SuggestCenter> suggestions;
  std::unique_ptr<QObject> adapter;
};

// The "model" entry is a bare pointer. Returning the sample as the shot's third member is what
// keeps that pointer valid, so a caller has to hold the shot while the view is in use.
RulesShot shotOf(const char* view, std::shared_ptr<Sample> sample, QVariantMap extra = {}) {
  extra["model"] = QVariant::fromValue(sample->adapter.get());
  return {QString::fromLatin1(view), extra, sample};
}


using Kind = SuggestSheetModel::Kind;
using Step = SuggestSheetModel::Step;

// The suggest sheet at each of its steps, for "Scan 3.pdf", "New Folder 2", "From This
// Computer" and "Scan 7.pdf".
std::unique_ptr<SuggestSheetModel> sheetSample(const std::string& name) {
  SuggestSheetModel::Shown shown;
  const std::vector<std::string> invoice = {"Invoice Lumen Studio March 2024.pdf",
                                            "Lumen Studio invoice 2024-03.pdf",
                                            "Invoice 2024-118 Lumen Studio.pdf"};
  // Both steps use the same three names, so the renamed file carries the second name offered in
  // the step before.
  if (name == "suggest-name" || name == "suggest-renamed") {
    shown.names = invoice;
    if (name == "suggest-name") return SuggestSheetModel::sample(Kind::name, "Scan 3.pdf", false, Step::names, shown);
    shown.renamed = "/sample/" + invoice[1];
    return SuggestSheetModel::sample(Kind::name, "Scan 3.pdf", false, Step::renamed, shown);
  }
  if (name == "suggest-ask") return SuggestSheetModel::sample(Kind::name, "Scan 3.pdf", false, Step::ask);
  if (name == "suggest-thinking")
    return SuggestSheetModel::sample(Kind::name, "Scan 3.pdf", false, Step::thinking);
  if (name == "suggest-nothing") {
    shown.title = "No better name came to mind";
    shown.message =
        "There was nothing in it to read a name from. Scans without text and some kinds of file "
        "cannot be read.";
    return SuggestSheetModel::sample(Kind::name, "Scan 3.pdf", false, Step::nothing, shown);
  }
  if (name == "suggest-folder") {
    shown.names = {"Lisbon trip", "Lisbon project", "Lisbon shoot"};
    return SuggestSheetModel::sample(Kind::name, "New Folder 2", true, Step::names, shown);
  }
  if (name == "suggest-tidy") {
    // Twelve files in three groups of five, four and three, and two that fit none, so the sheet
    // shows both its groups and its leftovers.
    shown.plan.groups = {
        {"Invoices", {"Invoice 2024-117.pdf", "Invoice 2024-118.pdf", "Lumen receipt.pdf",
                      "Tax summary 2023.pdf", "Water bill March.pdf"}},
        {"Screenshots", {"Screenshot 2024-03-02.png", "Screenshot 2024-03-09.png",
                         "Screenshot 2024-04-11.png", "Screenshot 2024-04-20.png"}},
        {"Fonts", {"Inter.ttf", "Lora Italic.ttf", "Space Grotesk.otf"}}};
    shown.plan.left = {"notes.txt", "todo.md"};
    return SuggestSheetModel::sample(Kind::tidy, "From This Computer", true, Step::plan, shown);
  }
  if (name == "suggest-tidied") {
    const std::string folder = "/sample/From This Computer";
    // Deals 44 files round five folders by remainder: file 7 goes to Folder 2. Folders 0 to 3 get
    // nine files each and Folder 4 gets eight.
    for (int n = 0; n < 44; ++n) {
      const std::string file = "File " + std::to_string(n) + ".pdf";
      shown.done.moves.push_back(
          {folder + "/" + file, folder + "/Folder " + std::to_string(n % 5) + "/" + file});
    }
    // The folders listed as made have to be the same five the moves above lead to.
    for (int n = 0; n < 5; ++n) shown.done.made.push_back(folder + "/Folder " + std::to_string(n));
    return SuggestSheetModel::sample(Kind::tidy, "From This Computer", true, Step::tidied, shown);
  }
  if (name == "whats") {
    shown.summary.summary =
        "A letter from the landlord offering to renew the tenancy of the flat on Rua das Flores "
        "for another year from 1 December. The rent rises to \u20ac1,450 a month; everything else "
        "stays as it is. The renewal has to be signed and sent back by 30 November.";
    shown.summary.facts = {"Signature by 30 Nov", "\u20ac1,450 a month"};
    return SuggestSheetModel::sample(Kind::whats, "Scan 7.pdf", false, Step::summary, shown);
  }
  if (name == "whats-ask") return SuggestSheetModel::sample(Kind::whats, "Scan 7.pdf", false, Step::ask);
  // Null tells rulesShot that the name is not one of the sheet's, and it goes on to the names
  // left.
  return nullptr;
}

}  // namespace

// The sample is built before the name is looked at; for an unknown name it is simply dropped on
// return.
std::optional<RulesShot> rulesShot(const std::string& name) {
  auto sample = std::make_shared<Sample>();
  if (name == "rules") {
    sample->adapter = std::make_unique<RulesSectionAdapter>(*sample->center, sample->model, true);
    return shotOf("rules/RulesView.qml", sample);
  }
  if (name == "new-rule") {
    NewRuleSheet::Services services;
    // The adapter keeps this callback and the sample owns the adapter, so capturing the shared
    // pointer would form a ring that is never freed. The plain pointer is valid because the
    // callback dies with the sample.
    Sample* raw = sample.get();
    services.read = [raw](const std::string& text) { return readRuleWith(raw->model, text); };
    services.commandRun = true;
    auto adapter = std::make_unique<NewRuleSheetAdapter>(
        std::move(services), "screenshots older than a month go to archive");
    std::vector<std::string> files;
    for (int n = 1; n <= 41; ++n) files.push_back("Desktop/Screenshot " + std::to_string(n) + ".png");
    // Takes the second sample rule, so the sample centre needs at least two. The sheet is filled
    // before the adapter moves into the QObject pointer, through which sheet() can no longer be
    // reached.
    adapter->sheet().preset(sample->center->rules()[1], files);
    sample->adapter = std::move(adapter);
    return shotOf("rules/NewRuleSheet.qml", sample);
  }
  if (name == "suggestions-off") {
    SuggestionsSection section;
    section.sampleOff = true;
    section.commandRun = true;
    // The reason comes from the sample's NoModel, so the shot does not depend on the machine it is
    // made on.
    section.unavailable = modelUnavailableReason(sample->model);
    sample->adapter = std::make_unique<SuggestionsAdapter>(section, nullptr);
    return shotOf("suggest/SuggestionsView.qml", sample);
  }
  if (name == "suggestions") {
    SuggestionsSection section;
    section.sample = true;
    section.commandRun = true;
    section.mounted = true;
    // Stored in the sample first, since the adapter gets a plain pointer to it.
    sample->suggestions = SuggestCenter::sample();
    sample->adapter = std::make_unique<SuggestionsAdapter>(section, nullptr, nullptr,
                                                           sample->suggestions.get());
    return shotOf("suggest/SuggestionsView.qml", sample);
  }
  // Asked after the fixed names above. "tidy-rules" gets null here too and is handled below.
  if (auto sheet = sheetSample(name)) {
    SuggestSheetAdapter::Around around;
    around.rules = sample->center.get();
    around.mountPoint = "/sample";
    around.rulesOn = true;
    // The sheet has to be in its final owner before the adapter takes a reference to it on the
    // next step.
    sample->sheet = std::move(sheet);
    sample->adapter = std::make_unique<SuggestSheetAdapter>(*sample->sheet, std::move(around));
    return shotOf("suggest/SuggestChrome.qml", sample);
  }
  if (name == "tidy-rules") {
    // The same three folders as in the "suggest-tidy" plan, so the offer reads as what follows
    // that tidy.
    sample->adapter = std::make_unique<TidyRulesOfferAdapter>(
        "From This Computer", std::vector<std::string>{"Fonts", "Invoices", "Screenshots"},
        *sample->center);
    return shotOf("rules/TidyRulesOffer.qml", sample, {{"padded", true}});
  }
  return std::nullopt;
}

}  // namespace brevanto::search
