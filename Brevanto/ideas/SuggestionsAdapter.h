// The QML face of the Suggestions section: its texts, switches and the centre's ideas as one
// `view` map, the switches' changes written to the preferences, and the ideas' buttons handed
// to the centre. Main thread only.
#pragma once

#include <QObject>
#include <QVariantMap>
#include <functional>

#include "Brevanto/ideas/SuggestionsSection.h"

namespace brevanto::search {

class SuggestCenter;

class SuggestionsAdapter : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantMap view READ view NOTIFY changed)

 public:
  // `preferences` may be none (a sample: the switches change only the view); otherwise it must
  // outlive the adapter. `center` (may be none: no ideas) must outlive it too. `review` opens
  // the suggest sheet on a folder's tidy; `reveal` shows an item in the file manager (none:
  // the desktop's file manager).
  SuggestionsAdapter(SuggestionsSection section, drive::Preferences* preferences,
                     QObject* parent = nullptr, SuggestCenter* center = nullptr,
                     std::function<void(const std::string&)> review = {},
                     std::function<void(const std::string&)> reveal = {});
  ~SuggestionsAdapter() override;
  // Where the model's sentence is asked afresh each time the section comes into view (a model
  // file put in place or taken away while the app runs).
  void followModel(std::function<std::optional<std::string>()> unavailable);
  QVariantMap view() const;
  Q_INVOKABLE void setSwitch(const QString& key, bool on);
  // The section came into view: drop ideas whose items went, and look unless one ran lately.
  Q_INVOKABLE void appeared();
  Q_INVOKABLE void lookAgain();
  Q_INVOKABLE void otherNames(const QString& path);
  Q_INVOKABLE void rename(const QString& path);
  Q_INVOKABLE void skip(const QString& path);
  Q_INVOKABLE void review(const QString& path);
  // A name row's context menu at the pointer, and its items by title.
  Q_INVOKABLE void menu(const QString& path);
  Q_INVOKABLE void act(const QString& path, const QString& action);
  Q_INVOKABLE void undo();
  Q_INVOKABLE void dismiss();

 signals:
  void changed();

 private:
  SuggestionsSection section_;
  drive::Preferences* preferences_;
  SuggestCenter* center_;
  std::function<void(const std::string&)> review_;
  std::function<void(const std::string&)> reveal_;
  std::function<std::optional<std::string>()> unavailable_;
  int observing_ = 0;
};

}  // namespace brevanto::search
