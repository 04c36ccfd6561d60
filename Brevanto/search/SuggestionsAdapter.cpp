/*
 * Presents a SuggestionsSection to QML and carries switch changes back into it. The adapter holds
 * its own copy of the section, and the view map is built afresh from it at each read, so a change
 * becomes visible once changed() is emitted. With preferences a change is also saved; without them
 * it lives in the copy alone.
 */
#include "Brevanto/search/SuggestionsAdapter.h"

#include <QVariantList>

#include "Brevanto/search/ThumbnailItem.h"
#include "DriveCore/platform/Preferences.h"

namespace brevanto::search {

SuggestionsAdapter::SuggestionsAdapter(SuggestionsSection section, drive::Preferences* preferences,
                                       QObject* parent)
    : QObject(parent), section_(std::move(section)), preferences_(preferences) {
  ThumbnailItem::registerTypes();
}

QVariantMap SuggestionsAdapter::view() const {
  QVariantList switches;
  // Passing false leaves out the aiPlaces row, so the last branch below stands for aiReadText. A
  // further row would need its own branch, or it would show the state of reads.
  for (const auto& row : SuggestionsSection::switches(false)) {
    const bool on = row.key == "aiNames"    ? section_.names
                    : row.key == "aiTidy"   ? section_.tidy
                                            : section_.reads;
    switches.push_back(QVariantMap{{"key", QString::fromStdString(row.key)},
                                   {"label", QString::fromStdString(row.label)},
                                   {"symbol", QString::fromStdString(row.symbol)},
                                   {"caption", QString::fromStdString(row.caption)},
                                   {"on", on}});
  }
  // No warning becomes an empty string, so QML can test the text itself.
  const auto warning = section_.warning();
  return {{"warning", warning ? QString::fromStdString(*warning) : QString()},
          {"showsIdeas", section_.showsIdeas()},
          {"lookAgainEnabled", section_.lookAgainEnabled()},
          {"switchesEnabled", section_.switchesEnabled()},
          {"switches", switches}};
}

void SuggestionsAdapter::setSwitch(const QString& key, bool on) {
  // Checked here as well as shown in the view, so a call made while the switches are disabled
  // changes nothing.
  if (!section_.switchesEnabled()) return;
  if (preferences_ != nullptr) {
    section_.set(*preferences_, key.toStdString(), on);
  } else {
    const std::string name = key.toStdString();
    // An unknown key matches none of these and leaves the section unchanged, though changed() is
    // still emitted.
    if (name == "aiNames") section_.names = on;
    if (name == "aiTidy") section_.tidy = on;
    if (name == "aiReadText") section_.reads = on;
  }
  emit changed();
}

}  // namespace brevanto::search
