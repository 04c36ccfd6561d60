// What the tray item says of the drive: its problem, where the person looks.
#include <gtest/gtest.h>

#include "Brevanto/shell/TrayStatus.h"

namespace {

TEST(TrayStatus, ShowsTheDrivesProblemBesideTheName) {
  drive::DriveStatus status;
  EXPECT_EQ(brevanto::trayProblemText(status), std::nullopt);
  EXPECT_EQ(brevanto::trayToolTip("Brevanto", status), "Brevanto");
  status.lastError = "";
  EXPECT_EQ(brevanto::trayToolTip("Brevanto", status), "Brevanto");
  status.lastError = "Catalog backup: The bucket was not found. Check its name and the endpoint.";
  EXPECT_EQ(brevanto::trayProblemText(status), status.lastError);
  EXPECT_EQ(brevanto::trayToolTip("Brevanto", status),
            "Brevanto\nCatalog backup: The bucket was not found. Check its name and the endpoint.");
}

}  // namespace
