/*
 * Shows the request sheet, building its model, adapter and window anew on each present. What
 * setPeople lends is copied into the model's seams at that moment, so it has to be set before
 * present to count. close clears the adapter's `visible` first and hides the window a little
 * later.
 */
#include "Brevanto/sharing/RequestPanel.h"

#include <QQuickView>
#include <QTimer>

#include "Brevanto/sharing/ShareCenter.h"
#include "Brevanto/sharing/SharePanel.h"
#include "Brevanto/sharing/SharingAdapters.h"
#include "DriveCore/platform/Preferences.h"
#include "DriveCore/sharing/ShareEngine.h"

namespace brevanto::sharing {

RequestPanel::RequestPanel(QQmlEngine& engine, std::shared_ptr<ShareCenter> center,
                           drive::Preferences& preferences, std::string appName)
    : engine_(engine),
      center_(std::move(center)),
      preferences_(preferences),
      appName_(std::move(appName)) {}

// Defined here because the header only forward-declares the adapter and window types, and
// unique_ptr needs them complete to delete them.
RequestPanel::~RequestPanel() = default;

bool RequestPanel::showing() const { return window_ && window_->isVisible(); }

void RequestPanel::present(bool signedIn, const std::string& sender) {
  center_->start();
  if (window_) window_->hide();
  // The old window was built on the old adapter, so it goes before adapter_ is replaced below.
  window_.reset();
  NewRequestModel::Seams seams;
  seams.copy = copyToClipboard;
  seams.storeFrom = [&preferences = preferences_](const std::string& from) {
    preferences.setString("shareFromName", from);
  };
  seams.ask = people_.ask;
  seams.shortName = people_.shortName;
  // Without the people controller nobody can be asked: the sheet starts on the link.
  const bool canAsk = signedIn && static_cast<bool>(seams.ask);
  auto model = std::make_unique<NewRequestModel>(
      center_, canAsk ? 0 : 1, canAsk, defaultFromName(preferences_, sender),
      static_cast<int>(defaultsInteger(preferences_, "shareRequestDays", 14)),
      drive::ShareEngine::newPassword(), appName_, std::move(seams));
  adapter_ = std::make_unique<NewRequestAdapter>(std::move(model));
  NewRequestAdapter* adapter = adapter_.get();
  connect(adapter, &NewRequestAdapter::closeWanted, this, &RequestPanel::close);

  window_ = sheetWindow(engine_, adapter, QStringLiteral("NewRequestSheet.qml"),
                        QStringLiteral("New File Request"));
  if (!window_) return;
  // Runs on the next turn of the event loop, once the window exists; with the adapter as context,
  // the call is dropped if the adapter is destroyed first.
  QTimer::singleShot(0, adapter, [adapter] {
    adapter->visible = true;
    adapter->refresh();
  });
}

void RequestPanel::close() {
  if (!window_ || !adapter_) return;
  adapter_->visible = false;
  adapter_->refresh();
  QQuickView* window = window_.get();
  // If present replaced the window within these 150 ms, the pointers differ and the new sheet
  // stays up. The old pointer is only compared, not followed.
  QTimer::singleShot(150, this, [this, window] {
    if (window_.get() == window) window_->hide();
  });
  emit closed();
}

}  // namespace brevanto::sharing
