// The properties of the account pane's small views, decided from the models: the storage
// card (figures, texts, what shows and what may be pressed), the row of a move under way. The
// QML parts only lay these out. Pure; main thread (builds Qt values).
#pragma once

#include <QVariantMap>
#include <optional>
#include <string>

#include "DriveCore/account/Account.h"

namespace drive {
struct DriveStatus;
struct DriveConfig;
struct DriveMoveRecord;
}  // namespace drive

namespace brevanto {

// For StorageCard.qml. `driveInBucket`: this machine's drive is in a bucket; `mounted`: it is
// mounted (emptying Recently Deleted needs the volume).
QVariantMap storageCardProperties(const std::optional<drive::Account>& account,
                                  const drive::DriveStatus& status,
                                  const drive::DriveConfig* config, bool driveInBucket,
                                  bool mounted);

// For MoveRow.qml: its title and subtitle. `locale` as for moveRowText.
QVariantMap moveRowProperties(const std::optional<drive::DriveMoveRecord>& record,
                              const std::optional<std::string>& timeLeft, bool readOnly,
                              const std::string& locale = {});

}  // namespace brevanto
