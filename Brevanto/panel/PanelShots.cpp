/*
 * Builds fixed panel states for screen shots and puts a state behind a live adapter that QML can
 * read. samplePanelState turns a shot name into a state, mostly by taking normal() and changing
 * the few fields that shot is about, and panelShot wraps the state it is given. The name list and
 * the branches of samplePanelState are kept separately, so a new shot needs an entry in both.
 */
#include "Brevanto/panel/PanelShots.h"

#include "Brevanto/manager/AppHelpers.h"
#include "Brevanto/panel/PanelAdapter.h"

namespace brevanto::panel {

namespace {

PanelState normal() {
  PanelState state;
  state.hasDrive = true;
  state.mounted = true;
  state.appName = appDisplayName();
  state.volumeName = "Home";
  state.macFreeBytes = 182'400'000'000;
  state.macTotalBytes = 494'380'000'000;
  state.searchKeys = "Ctrl+Alt+Space";
  // The drop tray is part of the app: the footer's hint sends files to it.
  state.dropTrayOffered = true;
  state.status.recent = std::vector<drive::RecentItem>{
      {11, "Documents/Quarterly report.pdf", 2'400'000, false, true},
      {12, "Photos/Lisbon/IMG_2041.jpeg", 4'100'000, true, true},
      {13, "Music/Demo take 3.mp3", 8'300'000, false, false},
  };
  return state;
}

}  // namespace

const std::vector<std::string>& panelShotNames() {
  // Built on the first call and kept for the whole run, so the returned reference stays valid.
  static const std::vector<std::string> names = {"panel", "panel-signed-out", "panel-full",
                                                 "panel-uploading", "panel-not-set-up",
                                                 "panel-feedback"};
  return names;
}

std::optional<PanelState> samplePanelState(const std::string& name) {
  if (name == "panel") return normal();
  if (name == "panel-signed-out") {
    PanelState state = normal();
    state.previewSignedOut = true;
    return state;
  }
  if (name == "panel-full") {
    PanelState state = normal();
    DriveFull full;
    full.used = 1'000'000'000'000;
    // Quota equals used, so this sample has no bytes left.
    full.quota = 1'000'000'000'000;
    full.trash = 48'500'000'000;
    full.trashItems = 312;
    full.largest = DriveFull::Folder{"Photos", 412'000'000'000};
    state.previewFull = full;
    return state;
  }
  if (name == "panel-uploading") {
    PanelState state = normal();
    state.status.pending = 7;
    state.status.uploading = {
        {21, "Videos/Holiday 2026.mp4", 1'800'000'000, 1'150'000'000},
        {22, "Projects/site/backup.zip", 420'000'000, 97'000'000},
        {23, "Scans/Lease.pdf", 3'200'000, 3'000'000},
    };
    // Keyed by the ids listed above; 23 has no entry, so the shot also covers an upload without
    // one.
    state.uploadLeft = {{21, 420.0}, {22, 95.0}};
    state.waiting = {{"drop-1", "Camera import", 2'700'000'000}};
    return state;
  }
  if (name == "panel-feedback") {
    // The feedback pane in place of the sections; the shot table gives it a sample draft.
    PanelState state = normal();
    state.feedbackOffered = true;
    state.settingsOffered = true;
    state.writingFeedback = true;
    return state;
  }
  if (name == "panel-not-set-up") {
    // Starts from a bare PanelState, since normal() would bring in a mounted drive and recent
    // files.
    PanelState state;
    state.appName = appDisplayName();
    return state;
  }
  return std::nullopt;
}

PanelShot panelShot(const PanelState& state) {
  PanelLinks links;
  // The lambda holds its own copy of the state, so the caller's object may go away.
  links.state = [state] { return state; };
  auto adapter = std::make_shared<PanelAdapter>(std::move(links));
  if (state.writingFeedback) adapter->footer(QStringLiteral("feedback"));
  // The map gets a bare pointer that owns nothing; the shared_ptr returned beside it keeps the
  // adapter alive, so it must be held as long as QML uses the model.
  QObject* model = adapter.get();
  return {{{"model", QVariant::fromValue(model)}}, adapter};
}

}  // namespace brevanto::panel
