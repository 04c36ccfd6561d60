// The notices' sender against a fake notification service on a private session bus of its own
// (dbus-daemon): what Notify carries, the replacement of a notice by the next one of the same
// identifier, and a click coming back.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <chrono>
#include <functional>

#include "Brevanto/manager/DesktopNotifier.h"
#include "Brevanto/manager/FullCenter.h"
#include "support/ChildProcess.h"
#include "support/QtDBusLeaks.h"

namespace {

using brevanto::DesktopNotifier;
using brevanto::Notice;

// org.freedesktop.Notifications as a notification daemon answers it: Notify gives a new id,
// or the id it was asked to replace.
class FakeNotifications : public QDBusVirtualObject {
 public:
  QString introspect(const QString&) const override { return {}; }
  // Returning false tells Qt that the call was not handled here. A call is recorded before its
  // reply is sent, so a test can see it in calls while the notifier still waits for the id.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() != DesktopNotifier::service || message.member() != "Notify")
      return false;
    calls.push_back(message.arguments());
    const uint replaces = message.arguments().at(1).toUInt();
    // The counter moves only when nothing is replaced: from 40, two new notices get 41 and 42, and
    // one that replaces 42 gets 42 again.
    connection.send(message.createReply(QVariant::fromValue(replaces ? replaces : ++lastID)));
    return true;
  }
  void click(const QDBusConnection& connection, uint id) {
    QDBusMessage signal = QDBusMessage::createSignal(DesktopNotifier::path,
                                                     DesktopNotifier::service, "ActionInvoked");
    // The key of the action that the notifier offered in Notify; the signal carries the notice's
    // id and this key.
    signal << id << QString("default");
    connection.send(signal);
  }

  std::vector<QList<QVariant>> calls;
  uint lastID = 40;
};

// Messages are delivered through this thread's event loop, so the wait has to run it rather than
// sleep. It gives up after ten seconds, and the last call of done decides.
bool eventually(const std::function<bool()>& done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < limit)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

class PrivateBus : public testing::Test {
 protected:
  // Qt keeps references to argc and argv for as long as the application lives, hence the statics.
  // Another suite in the same program may already have made the one instance allowed.
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "test_manager";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
  }
  void SetUp() override {
    daemon_ = std::make_unique<testing_support::ChildProcess>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address=1"});
    // The daemon prints its address once it listens; without that line the assertion ends the
    // set-up and the test body does not run.
    const auto address = daemon_->waitForLine("unix:", std::chrono::seconds(10));
    ASSERT_TRUE(address) << "dbus-daemon did not start";
    address_ = QString::fromStdString(*address);
  }
  // Qt keeps connections by name, so without this a later test would be handed the old one, to a
  // daemon that is gone.
  void TearDown() override {
    QDBusConnection::disconnectFromBus("service");
    QDBusConnection::disconnectFromBus("app");
  }
  // A name already in use gives back the existing connection, so the repeated connect("app") calls
  // share one.
  QDBusConnection connect(const QString& name) {
    return QDBusConnection::connectToBus(address_, name);
  }

  std::unique_ptr<testing_support::ChildProcess> daemon_;
  QString address_;
};

TEST_F(PrivateBus, NoticesReachTheServiceReplaceTheirPredecessorsAndComeBackWhenClicked) {
  QDBusConnection service = connect("service");
  ASSERT_TRUE(service.isConnected());
  // Notifications are on exactly while a server owns the name.
  EXPECT_FALSE(DesktopNotifier::serverPresent(connect("app")));
  // No connection was ever opened under this name, so this is the case of having no bus at all.
  EXPECT_FALSE(DesktopNotifier::serverPresent(QDBusConnection("none")));
  FakeNotifications fake;
  // The object comes before the name, so whoever sees the name owned also finds something that
  // answers.
  ASSERT_TRUE(service.registerVirtualObject(DesktopNotifier::path, &fake));
  ASSERT_TRUE(service.registerService(DesktopNotifier::service));

  EXPECT_TRUE(DesktopNotifier::serverPresent(connect("app")));
  DesktopNotifier notifier(connect("app"), "Brevanto");
  std::vector<std::string> clicked;
  notifier.onClick = [&](const std::string& identifier) { clicked.push_back(identifier); };
  notifier.show({"drive-nearly-full", "Your drive is nearly full", "9 GB of 10 GB used."});
  ASSERT_TRUE(eventually([&] { return fake.calls.size() == 1; }));
  // Good only until the next Notify, since a growing vector may move its elements.
  const QList<QVariant>& first = fake.calls[0];
  EXPECT_EQ(first.at(0).toString(), "Brevanto");
  // Zero asks for a new notice. The positions are those of Notify: 0 application, 1 replaced id, 3
  // title, 4 body, 5 actions as pairs of key and label, 7 time-out, where -1 leaves it to the
  // server.
  EXPECT_EQ(first.at(1).toUInt(), 0u);
  EXPECT_EQ(first.at(3).toString(), "Your drive is nearly full");
  EXPECT_EQ(first.at(4).toString(), "9 GB of 10 GB used.");
  EXPECT_EQ(first.at(5).toStringList(), (QStringList{"default", ""}));
  EXPECT_EQ(first.at(7).toInt(), -1);

  notifier.show({"drive-full", "Your drive is full", std::nullopt});
  ASSERT_TRUE(eventually([&] { return fake.calls.size() == 2; }));
  EXPECT_EQ(fake.calls[1].at(1).toUInt(), 0u) << "another identifier, another notice";
  EXPECT_EQ(fake.calls[1].at(4).toString(), "");
  // The id comes back in a reply after the call itself. Showing the next notice before it arrives
  // would send 0 and put up a second notice.
  ASSERT_TRUE(eventually([&] { return notifier.shownID("drive-full") == 42u; }));
  notifier.show({"drive-full", "Your drive is full", "\u201ca\u201d was not copied."});
  ASSERT_TRUE(eventually([&] { return fake.calls.size() == 3; }));
  EXPECT_EQ(fake.calls[2].at(1).toUInt(), 42u) << "replaces the earlier full notice";

  // The older notice is clicked, not the latest, so the id must be matched to its own identifier.
  fake.click(service, 41);
  ASSERT_TRUE(eventually([&] { return !clicked.empty(); }));
  EXPECT_EQ(clicked, std::vector<std::string>{"drive-nearly-full"});
  EXPECT_EQ(brevanto::FullCenter::clickAction(clicked[0]),
            brevanto::FullCenter::Click::showMainWindow);
}

}  // namespace
