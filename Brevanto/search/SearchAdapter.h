// The QML face of the search model: everything the search window shows as one `view` map
// (texts, rows, tiles, which hit is selected) and the keys and clicks forwarded to the model
// or to the actions that open, reveal and close. Main thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <string>

#include "Brevanto/search/Understanding.h"

namespace brevanto::search {

class FileKinds;
class SearchModel;
struct SearchHit;

class SearchAdapter : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantMap view READ view NOTIFY changed)

 public:
  struct Actions {
    // The drive-relative path of a hit: open it, or show it in the file manager.
    std::function<void(const std::string& path)> open;
    std::function<void(const std::string& path)> reveal;
    std::function<void()> close;
  };

  // `model` and `kinds` must outlive the adapter; the adapter becomes the model's observer.
  SearchAdapter(SearchModel& model, const FileKinds& kinds, std::string displayName,
                Actions actions, DateWords dates = DateWords(), QObject* parent = nullptr);
  ~SearchAdapter() override;

  QVariantMap view() const;

  Q_INVOKABLE void setQuery(const QString& text);
  // Arrow keys: +1 down, -1 up.
  Q_INVOKABLE void moveSelection(int by);
  Q_INVOKABLE void select(const QString& id);
  // A double click.
  Q_INVOKABLE void open(const QString& id);
  // Return: the selected hit, if any.
  Q_INVOKABLE void openSelected();
  // Ctrl+Return: shows the selected hit in the file manager and closes.
  Q_INVOKABLE void revealSelected();
  Q_INVOKABLE void close();

 signals:
  void changed();

 private:
  QVariantMap row(const SearchHit& hit, const std::string& selectedId) const;

  SearchModel& model_;
  const FileKinds& kinds_;
  std::string displayName_;
  Actions actions_;
  DateWords dates_;
};

}  // namespace brevanto::search
