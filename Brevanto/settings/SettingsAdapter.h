// The QML face of the settings window and of the feedback draft: each publishes everything its
// view shows as one map (`view`) and takes the view's actions as invokable calls. Main thread.
#pragma once

#include <QObject>
#include <QVariantMap>
#include <functional>
#include <memory>

#include "Brevanto/settings/FeedbackDraft.h"
#include "Brevanto/settings/SettingsModel.h"

namespace brevanto::settings {

class FeedbackAdapter : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantMap view READ view NOTIFY changed)

 public:
  struct Texts {
    std::string appName = "Brevanto";
    std::string appVersion = "?";
    std::string systemVersion = "?";
  };
  FeedbackAdapter(FeedbackDraft& draft, Texts texts, QObject* parent = nullptr);
  ~FeedbackAdapter() override;

  QVariantMap view() const;
  Q_INVOKABLE void setText(const QString& text);
  Q_INVOKABLE void setKind(int index);
  Q_INVOKABLE void send();
  Q_INVOKABLE void startAnother();

 signals:
  void changed();

 private:
  FeedbackDraft& draft_;
  Texts texts_;
  int listener_ = 0;
};

class SettingsAdapter : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantMap view READ view NOTIFY changed)

 public:
  // `model` is made by the adapter from the links, whose `changed` it takes.
  explicit SettingsAdapter(SettingsLinks links, QObject* parent = nullptr);

  SettingsModel& model() { return *model_; }
  QVariantMap view() const;
  // Everything the model reads from outside may have changed (a poll, the account).
  Q_INVOKABLE void refresh() { emit changed(); }

  Q_INVOKABLE void select(const QString& raw);
  Q_INVOKABLE void setQuery(const QString& query);
  Q_INVOKABLE void applyPendingTab();
  Q_INVOKABLE void setSwitch(const QString& id, bool on);
  Q_INVOKABLE void choose(const QString& id, int index);
  Q_INVOKABLE void press(const QString& id);
  // The answers to removing a trusted person ("Remove" and "Cancel").
  Q_INVOKABLE void confirmForget();
  Q_INVOKABLE void cancelForget();
  // The chooser of items to keep: "open", "up", "toggle", "keep", "cancel".
  Q_INVOKABLE void act(const QString& action, const QString& name = {});

 signals:
  void changed();

 private:
  std::unique_ptr<SettingsModel> model_;
};

// A page's sections as the QML views read them.
QVariantList sectionsValue(const std::vector<Section>& sections);

}  // namespace brevanto::settings
