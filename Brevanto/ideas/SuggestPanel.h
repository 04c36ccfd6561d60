// The floating suggest sheet for one item, opened by the URL actions suggest-name, tidy and
// whats and by the Suggestions section's tidy ideas: a frameless 620 x 760 window near the top
// of the screen under the pointer, showing the sheet's step. The sheet's QML face is
// SuggestSheetAdapter; the model's asks run on the panel's own worker and their answers come
// back on the main thread. Main thread only.
#pragma once

#include <QObject>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Brevanto/ideas/SuggestSheet.h"

class QQmlEngine;
class QQuickView;

namespace drive {
class Preferences;
}

namespace brevanto::search {

class RulesCenter;
class TidyRulesOfferAdapter;
class WorkQueue;

class SuggestSheetAdapter : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantMap view READ view NOTIFY changed)
  Q_PROPERTY(QObject* offer READ offer NOTIFY changed)

 public:
  // What the sheet's buttons reach beyond the model; each may be empty.
  struct Around {
    std::function<void()> close;
    // "Suggest a Name…" of a summary: a name sheet for the same item.
    std::function<void(const std::string& path)> suggestName;
    // "Open": the item in its default application.
    std::function<void(const std::string& path)> open;
    RulesCenter* rules = nullptr;                      // the offer of rules after a tidy
    const drive::Preferences* preferences = nullptr;  // aiRules
    std::string mountPoint;
    bool rulesOn = false;  // aiRules without preferences (a render)
  };

  SuggestSheetAdapter(SuggestSheetModel& model, Around around, QObject* parent = nullptr);
  ~SuggestSheetAdapter() override;
  QVariantMap view() const;
  QObject* offer() const;
  void setVisible(bool visible);
  void refresh();

  Q_INVOKABLE void close();
  Q_INVOKABLE void choose(int index);
  Q_INVOKABLE void toggle(const QString& group);
  Q_INVOKABLE void setAlways(bool always);
  Q_INVOKABLE void allowReading();
  Q_INVOKABLE void rename();
  Q_INVOKABLE void apply();
  Q_INVOKABLE void undo();
  Q_INVOKABLE void suggestName();
  Q_INVOKABLE void open();

 signals:
  void changed();

 private:
  void makeOffer();

  SuggestSheetModel& model_;
  Around around_;
  bool visible_ = false;
  std::unique_ptr<TidyRulesOfferAdapter> offer_;
  SuggestSheetModel::Step offerStep_ = SuggestSheetModel::Step::thinking;
};

class SuggestPanel : public QObject {
  Q_OBJECT

 public:
  // `engine`, `model` and `preferences` must outlive the panel. `mountPoint` gives the drive's
  // folder as it is named now, asked at each sheet.
  SuggestPanel(QQmlEngine& engine, LanguageModel& model, drive::Preferences& preferences,
               std::function<std::string()> mountPoint);
  ~SuggestPanel() override;

  // What a sheet tells of its renames and tidies, and where a tidy's rules go; both may be
  // none and must outlive the panel.
  void connect(SuggestCenter* center, RulesCenter* rules, SuggestReaders readers = {});

  // Hides an open sheet and opens a new one for the item; with a plan it starts at the plan.
  void show(SuggestSheetModel::Kind kind, const std::string& path,
            std::optional<drive::TidyPlan> plan = std::nullopt);
  void close();
  // The current sheet's model; none before the first show.
  const SuggestSheetModel* model() const { return model_.get(); }
  // The drive goes (Eject): a sheet about one of its items closes, its work ended.
  void driveLeaving();

 private:
  QQmlEngine& engine_;
  LanguageModel& languageModel_;
  drive::Preferences& preferences_;
  std::function<std::string()> mountPoint_;
  SuggestCenter* center_ = nullptr;
  RulesCenter* rules_ = nullptr;
  SuggestReaders readers_;
  std::unique_ptr<WorkQueue> work_;
  std::unique_ptr<SuggestSheetModel> model_;
  std::unique_ptr<SuggestSheetAdapter> adapter_;
  std::unique_ptr<QQuickView> window_;
  int listening_ = 0;
};

}  // namespace brevanto::search
