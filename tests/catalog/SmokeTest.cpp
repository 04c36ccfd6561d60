/*
 * Opens a catalog on a new path and expects item 2 there.
 */
#include <gtest/gtest.h>
#include "DriveCore/catalog/Catalog.h"
#include "support/TempDir.h"
TEST(Smoke, Opens) {
  testing_support::TempDir dir;
  drive::Catalog c(dir.file("catalog.sqlite"));
  EXPECT_TRUE(c.item(2).has_value());
}
