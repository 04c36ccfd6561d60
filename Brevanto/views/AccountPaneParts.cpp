/*
 * Gathers what the storage card and the move row display into maps for QML. The storage figures
 * are worked out once and then feed the legend, the bar's fractions and the texts, so the parts of
 * the card agree with each other. Nothing is kept between calls.
 */
#include "Brevanto/views/AccountPaneParts.h"

#include "Brevanto/account/MoveRow.h"
#include "Brevanto/account/StorageSummary.h"
#include "Brevanto/manager/AppHelpers.h"
#include "Brevanto/views/ViewText.h"
#include "DriveCore/config/DriveConfig.h"
#include "DriveCore/engine/DriveStatus.h"
#include "DriveCore/move/DriveMoveRecord.h"

namespace brevanto {

// `config` may be null, which is what the pane passes when it has no configuration.
QVariantMap storageCardProperties(const std::optional<drive::Account>& account,
                                  const drive::DriveStatus& status,
                                  const drive::DriveConfig* config, bool driveInBucket,
                                  bool mounted) {
  const StorageFigures figures = StorageFigures::of(account, status, config);
  const StorageLegend legend = storageLegend(account, config, figures);
  // No account counts as not own storage, so the heading then falls back to the app's name
  // followed by "Storage".
  const bool own = account && account->isOwnStorage();
  QVariantMap p;
  // The heading for the account's storage is ours to word; it names the service's storage as
  // the move row does.
  p["heading"] = own ? QStringLiteral("Your own storage") : qText(appDisplayName() + " Storage");
  p["usedText"] = qText(byteCountText(figures.used));
  p["suffix"] = qText(usageSuffix(account, driveInBucket, figures));
  p["files"] = figures.filesFraction();
  p["trash"] = figures.trashFraction();
  p["barLabel"] = qText(usageBarLabel(figures));
  p["hasBucket"] = legend.bucket.has_value();
  p["bucket"] = qText(legend.bucket);
  p["provider"] = qText(legend.provider);
  p["filesEntry"] = qText(legend.filesEntry);
  p["trashEntry"] = qText(legend.trashEntry);
  p["showsTrashRow"] = figures.showsTrashRow();
  p["trashNote"] = qText(recentlyDeletedNote(figures));
  // Passed through as given: the pane hands in its emptyEnabled field here, which already covers
  // the model's state and the presence of an emptying hook.
  p["emptyEnabled"] = mounted;
  return p;
}

// Title and subtitle come from one moveRowText result, so both describe the same state of the
// move.
QVariantMap moveRowProperties(const std::optional<drive::DriveMoveRecord>& record,
                              const std::optional<std::string>& timeLeft, bool readOnly,
                              const std::string& locale) {
  const MoveRowText text = moveRowText(record, timeLeft, readOnly, locale);
  return {{"title", qText(text.title)}, {"subtitle", qText(text.subtitle)}};
}

}  // namespace brevanto
