/*
 * Builds ready-to-show views by name, each filled with sample data. A Sample owns the adapter and
 * what the adapter refers to, and shotOf() packs it together with the QML path and the view's
 * properties. The shot therefore keeps alive the objects its view points at.
 */
#include "Brevanto/search/RulesShots.h"

#include "Brevanto/platform/LanguageModel.h"
#include "Brevanto/search/RulesAdapters.h"
#include "Brevanto/search/SuggestCenter.h"
#include "Brevanto/search/SuggestPanel.h"
#include "Brevanto/search/SuggestionsAdapter.h"

namespace brevanto::search {

namespace {

// The order of the members matters: they are destroyed in reverse, so the adapter goes before the
// center, model, sheet and suggestions it was built on.
struct Sample {
  std::unique_ptr<RulesCenter> center = RulesCenter::sample();
  NoModel model;
  std::unique_ptr<SuggestSheetModel> sheet;
  std::unique_ptr<SuggestCenter> suggestions;
  std::unique_ptr<QObject> adapter;
};

// The view gets the adapter as a raw pointer, which is why the sample travels in the same shot. A
// "model" entry in `extra` would be overwritten.
RulesShot shotOf(const char* view, std::shared_ptr<Sample> sample, QVariantMap extra = {}) {
  extra["model"] = QVariant::fromValue(sample->adapter.get());
  return {QString::fromLatin1(view), extra, sample};
}

}  // namespace

std::optional<RulesShot> rulesShot(const std::string& name) {
  auto sample = std::make_shared<Sample>();
  if (name == "rules") {
    sample->adapter = std::make_unique<RulesSectionAdapter>(*sample->center, sample->model, true);
    return shotOf("rules/RulesView.qml", sample);
  }
  if (name == "new-rule") {
    NewRuleSheet::Services services;
    // A raw pointer on purpose: the adapter takes these services and the sample owns the adapter,
    // so a captured shared_ptr would form a cycle and never be freed.
    Sample* raw = sample.get();
    services.read = [raw](const std::string& text) { return readRuleWith(raw->model, text); };
    services.commandRun = true;
    auto adapter = std::make_unique<NewRuleSheetAdapter>(
        std::move(services), "screenshots older than a month go to archive");
    std::vector<std::string> files;
    for (int n = 1; n <= 41; ++n) files.push_back("Desktop/Screenshot " + std::to_string(n) + ".png");
    // The sheet is filled while the adapter still has its own type; once moved into the sample it
    // is a plain QObject. Index 1 needs at least two sample rules.
    adapter->sheet().preset(sample->center->rules()[1], files);
    sample->adapter = std::move(adapter);
    return shotOf("rules/NewRuleSheet.qml", sample);
  }
  if (name == "suggestions-off") {
    SuggestionsSection section;
    section.sampleOff = true;
    section.commandRun = true;
    section.unavailable = modelUnavailableReason(sample->model);
    sample->adapter = std::make_unique<SuggestionsAdapter>(section, nullptr);
    return shotOf("suggest/SuggestionsView.qml", sample);
  }
  if (name == "suggestions") {
    SuggestionsSection section;
    section.sample = true;
    section.commandRun = true;
    section.mounted = true;
    sample->suggestions = SuggestCenter::sample();
    sample->adapter = std::make_unique<SuggestionsAdapter>(section, nullptr, nullptr,
                                                           sample->suggestions.get());
    return shotOf("suggest/SuggestionsView.qml", sample);
  }
  if (name == "suggest-nothing") {
    // The sheet model is stored in the sample first because the adapter is built on a reference to
    // it.
    sample->sheet = std::make_unique<SuggestSheetModel>(SuggestSheetModel::sampleNothing(
        SuggestSheetModel::Kind::name, "Scan 3.pdf", "No better name came to mind",
        "There was nothing in it to read a name from. Scans without text and some kinds of file "
        "cannot be read."));
    sample->adapter = std::make_unique<SuggestSheetAdapter>(*sample->sheet, nullptr);
    return shotOf("suggest/SuggestChrome.qml", sample);
  }
  if (name == "tidy-rules") {
    sample->adapter = std::make_unique<TidyRulesOfferAdapter>(
        "From This Computer", std::vector<std::string>{"Fonts", "Invoices", "Screenshots"},
        *sample->center);
    return shotOf("rules/TidyRulesOffer.qml", sample, {{"padded", true}});
  }
  // An unknown name gives no shot; the sample made above is simply freed.
  return std::nullopt;
}

}  // namespace brevanto::search
