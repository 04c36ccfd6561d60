// The people services of a normal start: the people controller (opened once sharing has an
// engine, polling every 30 s), the device-approval centre with its panel (looking 3 s after
// start, then on its own cadence and whenever the app becomes active), and the person panel
// that "share-with" links open. Made by the app shell after its windows exist; main thread.
#pragma once

#include <QObject>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QQmlEngine;

namespace drive {
class PeopleShares;
class SecretStore;
}  // namespace drive

namespace brevanto {

class AccountCenter;
class DeviceCenter;
class DevicePanel;
class DriveManager;
class LivePeopleRows;
class Notifier;
class PeopleCenter;
class PersonPanel;

class PeopleServices : public QObject {
  Q_OBJECT

 public:
  // What the sharing controller gives (empty in a run without it: then the people controller
  // stays unstarted and says so when asked to share).
  struct Sharing {
    std::function<std::shared_ptr<drive::PeopleShares>()> engine;
    std::function<void()> start;
    std::function<std::optional<std::string>()> problem;
    std::function<std::uint64_t(const std::filesystem::path&)> itemFor;
    std::function<void()> recordsChanged;
  };
  struct Links {
    DriveManager* manager = nullptr;
    AccountCenter* account = nullptr;
    const drive::SecretStore* secrets = nullptr;
    QQmlEngine* engine = nullptr;
    std::shared_ptr<Notifier> notifier;
    // `work` on another thread, then `done` on the main thread.
    std::function<void(std::function<void()>, std::function<void()>)> background;
    std::string site;
    std::string appDisplayName = "Brevanto";
    Sharing sharing;
  };

  explicit PeopleServices(Links links, QObject* parent = nullptr);
  ~PeopleServices() override;

  // Starts the people controller and the device centre (launch order: people first).
  void start();
  PeopleCenter& people() { return *people_; }
  // The Shared section's rows over the live controller.
  LivePeopleRows& rows() { return *rows_; }
  DeviceCenter& devices() { return *devices_; }
  // "share-with": the person panel for an item of the drive.
  void shareWith(const std::filesystem::path& item);
  // The Shared section's "Share…": the person panel after choosing an item of the drive.
  void chooseAndShare();

 private:
  Links links_;
  QTimer pollTimer_;
  QTimer lookTimer_;
  std::unique_ptr<PeopleCenter> people_;
  std::unique_ptr<DeviceCenter> devices_;
  std::unique_ptr<DevicePanel> devicePanel_;
  std::unique_ptr<PersonPanel> personPanel_;
  std::unique_ptr<LivePeopleRows> rows_;
};

}  // namespace brevanto
