// The people services as the app makes them, over a drive manager whose drive counts as
// mounted and a fake of the desktop's file manager on a private session bus: "Show in File
// Manager" for a received share asks the file manager to show the item selected, as the
// other "Show in File Manager" commands of the app do.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QStringList>
#include <QThread>
#include <QUrl>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

#include "Brevanto/account/AccountCenter.h"
#include "Brevanto/manager/DriveManager.h"
#include "Brevanto/manager/MountTable.h"
#include "Brevanto/people/PeopleCenter.h"
#include "Brevanto/people/views/PeopleServices.h"
#include "DriveCore/config/DriveConfig.h"
#include "signin/MemoryPreferences.h"
#include "support/ChildProcess.h"
#include "support/QtDBusLeaks.h"
#include "support/TempDir.h"
#include "support/TestSecretStore.h"

namespace brevanto {
namespace {

namespace fs = std::filesystem;
using testing_support::ChildProcess;

// What the desktop's file manager was asked, answered on a thread of its own: the app waits
// for the answer on its main thread.
class FakeFileManager : public QDBusVirtualObject {
 public:
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() != QLatin1String("org.freedesktop.FileManager1")) return false;
    {
      std::lock_guard<std::mutex> guard(lock_);
      calls_ << message.member() + QLatin1Char(' ') +
                    message.arguments().value(0).toStringList().join(QLatin1Char(' '));
    }
    connection.send(message.createReply());
    return true;
  }
  QStringList calls() const {
    std::lock_guard<std::mutex> guard(lock_);
    return calls_;
  }

 private:
  mutable std::mutex lock_;  // guards calls_
  QStringList calls_;
};

class AlwaysMounted : public MountTable {
 public:
  bool isDriveMounted(const fs::path&) override { return true; }
};

bool onPath(const char* program) {
  return ChildProcess::run({"sh", "-c", std::string("command -v ") + program}) == 0;
}

TEST(PeopleServicesTest, ShowInFileManagerSelectsAReceivedShare) {
  if (!onPath("dbus-daemon")) {
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string(ci) == "true") FAIL() << "dbus-daemon is needed in CI";
    GTEST_SKIP() << "dbus-daemon is not installed (scripts/install-deps.sh brings it)";
  }
  ChildProcess bus({"dbus-daemon", "--session", "--nofork", "--print-address=1"});
  const auto address = bus.waitForLine("unix:", std::chrono::seconds(10));
  ASSERT_TRUE(address);
  // Before anything of this program asks for the session bus.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
  int argc = 1;
  char name[] = "people-services-test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);

  QThread answering;
  FakeFileManager fileManager;
  fileManager.moveToThread(&answering);
  answering.start();
  QDBusConnection connection =
      QDBusConnection::connectToBus(QString::fromStdString(*address), QStringLiteral("fake-fm"));
  ASSERT_TRUE(connection.isConnected());
  ASSERT_TRUE(connection.registerService(QStringLiteral("org.freedesktop.FileManager1")));
  ASSERT_TRUE(connection.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"),
                                               &fileManager));

  testing_support::TempDir home;
  drive::Places places(home.path());
  fs::create_directories(places.stateDir());
  drive::DriveConfig("6F9619FF-8B86-D011-B42D-00C04FC964FF", "Brevanto",
                     drive::DriveConfig::Local{"store"}, 1, 0)
      .save(places.stateDir());
  auto secrets = std::make_shared<testing_support::TestSecretStore>();
  DriveManagerEnvironment environment(places);
  environment.secrets = secrets;
  environment.mounts = std::make_shared<AlwaysMounted>();
  DriveManager manager(std::move(environment));
  ASSERT_TRUE(manager.mounted());
  MemoryPreferences preferences;
  AccountCenter account(*secrets, preferences,
                        drive::AccountClient("http://127.0.0.1:9", "device", "laptop"));

  PeopleServices::Links links;
  links.manager = &manager;
  links.account = &account;
  links.secrets = secrets.get();
  links.site = "http://127.0.0.1:9";
  links.background = [](std::function<void()> work, std::function<void()> done) {
    work();
    done();
  };
  PeopleServices services(std::move(links));

  // Ann's report, where the volume shows it: her folder under Shared with Me.
  const fs::path item = manager.mountPoint() / "Shared with Me" / "Ann" / "report.pdf";
  fs::create_directories(item.parent_path());
  std::ofstream(item) << "%PDF";
  services.people().reveal(
      drive::IncomingShare::sample("i1", "report.pdf", false, "ann@example.com", "Ann", {}));

  const QString asked = QStringLiteral("ShowItems ") +
                        QUrl::fromLocalFile(QString::fromStdString(item.string())).toString();
  EXPECT_EQ(fileManager.calls().join(QLatin1Char('\n')).toStdString(), asked.toStdString());
  connection.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
  answering.quit();
  answering.wait();
  QDBusConnection::disconnectFromBus(QStringLiteral("fake-fm"));
}

}  // namespace
}  // namespace brevanto
