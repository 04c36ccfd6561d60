// The QML face of the Suggestions section: its texts and switches as one `view` map, and the
// switches' changes written to the preferences. Main thread only.
#pragma once

#include <QObject>
#include <QVariantMap>

#include "Brevanto/search/SuggestionsSection.h"

namespace brevanto::search {

class SuggestionsAdapter : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantMap view READ view NOTIFY changed)

 public:
  // `preferences` may be none (a sample: the switches change only the view); otherwise it must
  // outlive the adapter.
  SuggestionsAdapter(SuggestionsSection section, drive::Preferences* preferences,
                     QObject* parent = nullptr);
  QVariantMap view() const;
  Q_INVOKABLE void setSwitch(const QString& key, bool on);

 signals:
  void changed();

 private:
  SuggestionsSection section_;
  drive::Preferences* preferences_;
};

}  // namespace brevanto::search
