// The floating suggest sheet for one item, opened by the URL actions suggest-name, tidy and
// whats: a frameless 620 x 760 window near the top of the screen under the pointer, showing
// the sheet's step. The sheet's QML face is SuggestSheetAdapter. Main thread only.
#pragma once

#include <QObject>
#include <QVariantMap>
#include <memory>
#include <optional>
#include <string>

#include "Brevanto/search/SuggestSheet.h"

class QQmlEngine;
class QQuickView;

namespace brevanto::search {

class SuggestSheetAdapter : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantMap view READ view NOTIFY changed)

 public:
  SuggestSheetAdapter(SuggestSheetModel& model, std::function<void()> close,
                      QObject* parent = nullptr);
  QVariantMap view() const;
  void setVisible(bool visible);
  Q_INVOKABLE void close();
  void refresh() { emit changed(); }

 signals:
  void changed();

 private:
  SuggestSheetModel& model_;
  std::function<void()> close_;
  bool visible_ = false;
};

class SuggestPanel : public QObject {
  Q_OBJECT

 public:
  // `engine`, `model` and `preferences` must outlive the panel.
  SuggestPanel(QQmlEngine& engine, LanguageModel& model, drive::Preferences& preferences,
               std::string mountPoint);
  ~SuggestPanel() override;

  // Hides an open sheet and opens a new one for the item.
  void show(SuggestSheetModel::Kind kind, const std::string& path);
  void close();

 private:
  QQmlEngine& engine_;
  LanguageModel& languageModel_;
  drive::Preferences& preferences_;
  std::string mountPoint_;
  std::unique_ptr<SuggestSheetModel> model_;
  std::unique_ptr<SuggestSheetAdapter> adapter_;
  std::unique_ptr<QQuickView> window_;
};

}  // namespace brevanto::search
