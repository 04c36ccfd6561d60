// The sharing views' QML faces: the Shared section, the share sheet and the new-file-request
// sheet. Each shows what its
// model decides and hands every control to it. Main thread.
#pragma once

#include <QImage>
#include <QObject>
#include <QQuickImageProvider>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Brevanto/sharing/NewRequestModel.h"
#include "Brevanto/sharing/ShareSheetModel.h"
#include "Brevanto/sharing/SharedSectionModel.h"

namespace brevanto::sharing {

class SharedSectionAdapter : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantList parts READ parts NOTIFY changed)
  Q_PROPERTY(bool newRequestEnabled READ newRequestEnabled NOTIFY changed)
  Q_PROPERTY(bool shareEnabled READ shareEnabled NOTIFY changed)
  Q_PROPERTY(QVariantMap question READ question NOTIFY changed)

 public:
  // `model` must outlive the adapter; its `changed` seam is the adapter's refresh.
  explicit SharedSectionAdapter(SharedSectionModel& model, QObject* parent = nullptr);

  QVariantList parts() const;
  bool newRequestEnabled() const { return model_.newRequestEnabled(); }
  bool shareEnabled() const { return model_.shareEnabled(); }
  QVariantMap question() const;

  Q_INVOKABLE void appeared();
  Q_INVOKABLE void act(const QString& kind, const QString& id, const QString& action);
  // Submits a typed code; `entered(id, problem)` follows (an empty problem: taken).
  Q_INVOKABLE void enter(const QString& kind, const QString& id, const QString& code);
  Q_INVOKABLE bool codeValid(const QString& code) const;
  // The row's context menu at the pointer ("-" a divider; the last item destructive).
  Q_INVOKABLE void menu(const QString& kind, const QString& id, const QStringList& items);
  Q_INVOKABLE void confirmStop();
  Q_INVOKABLE void cancelStop();
  // Files chosen or dropped for a received request.
  Q_INVOKABLE void send(const QString& id, const QStringList& urls);
  Q_INVOKABLE void newRequest() { emit newRequestWanted(); }
  Q_INVOKABLE void shareWithPerson() { emit shareWithPersonWanted(); }

  void refresh() { emit changed(); }
  void setPeople(PeopleRows* people) { people_ = people; }

 signals:
  void changed();
  void entered(const QString& id, const QString& problem);
  void newRequestWanted();
  void shareWithPersonWanted();

 private:
  // The open panel of "Send Files…" and "Send More…".
  void choose(const QString& id);

  SharedSectionModel& model_;
  PeopleRows* people_ = nullptr;
};

// Pictures the sheets made (movie stills), served to QML as "image://sharestills/<n>". Kept
// on the main thread; read by QML's image threads.
class ShareStills : public QQuickImageProvider {
 public:
  ShareStills() : QQuickImageProvider(QQuickImageProvider::Image) {}
  QString keep(const QImage& image);
  QImage requestImage(const QString& id, QSize* size, const QSize& requested) override;
  // The engine's store, made and added on first use.
  static ShareStills& of(QQmlEngine& engine);

 private:
  std::mutex lock_;  // guards images_ and next_
  std::map<int, QImage> images_;
  int next_ = 0;
};

class ShareSheetAdapter : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantMap view READ view NOTIFY changed)

 public:
  explicit ShareSheetAdapter(std::unique_ptr<ShareSheetModel> model, QObject* parent = nullptr);
  ~ShareSheetAdapter() override;

  QVariantMap view() const;
  ShareSheetModel& model() { return *model_; }

  Q_INVOKABLE void setDays(int days);
  Q_INVOKABLE void setPassword(const QString& password);
  Q_INVOKABLE void create();
  Q_INVOKABLE void copyLink();
  Q_INVOKABLE void copyPassword();
  Q_INVOKABLE void close() { emit closeWanted(); }
  Q_INVOKABLE QVariantMap passwordNote(const QString& password) const;

  // A movie whose contents are here gets a still on a worker thread, shown once it is made
  // and kept in `stills`, which must outlive the adapter. `make` gives PNG bytes (none: the
  // gradient stays); by default ffmpegthumbnailer's.
  using MakeStill = std::function<std::optional<std::string>(const std::filesystem::path&)>;
  void makeStill(ShareStills& stills, MakeStill make = {});

  void refresh() { emit changed(); }

 signals:
  void changed();
  void closeWanted();

 private:
  std::unique_ptr<ShareSheetModel> model_;
  QString still_;
};

class NewRequestAdapter : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantMap view READ view NOTIFY changed)

 public:
  explicit NewRequestAdapter(std::unique_ptr<NewRequestModel> model, QObject* parent = nullptr);
  ~NewRequestAdapter() override;

  // "face" is "form", "asked" or "link"; the rest is what that face shows.
  QVariantMap view() const;
  NewRequestModel& model() { return *model_; }
  // The window's fade: drawn only while true.
  bool visible = false;

  Q_INVOKABLE void setWay(int way);
  Q_INVOKABLE void setTo(const QString& to);
  Q_INVOKABLE void setName(const QString& name);
  Q_INVOKABLE void setFrom(const QString& from);
  Q_INVOKABLE void setNote(const QString& note);
  Q_INVOKABLE void setDays(int days);
  Q_INVOKABLE void setUsePassword(bool on);
  Q_INVOKABLE void setPassword(const QString& password);
  Q_INVOKABLE void create();
  Q_INVOKABLE void copyCode();
  Q_INVOKABLE void copyLink();
  Q_INVOKABLE void copyPassword();
  Q_INVOKABLE void close() { emit closeWanted(); }
  Q_INVOKABLE QVariantMap passwordNote(const QString& password) const;

  void refresh() { emit changed(); }

 signals:
  void changed();
  void closeWanted();

 private:
  std::unique_ptr<NewRequestModel> model_;
};

// The MIME type's kind for a file name (QMimeDatabase, by extension only).
FileKind fileKindOf(const std::filesystem::path& path);
// Plain text on the cleared clipboard.
void copyToClipboard(const std::string& text);

}  // namespace brevanto::sharing
