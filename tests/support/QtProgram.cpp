// Compiled into each test program that names QT_APP in tests/CMakeLists.txt, with its words.
#include <gtest/gtest.h>

#include "support/QtApp.h"

namespace {

const auto* const qtProgram =
    ::testing::AddGlobalTestEnvironment(testing_support::programEnvironment(BREVANTO_QT_APP));

}  // namespace
