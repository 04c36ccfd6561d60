// Whether the program's QGuiApplication runs on the private X server (see the .cpp).
#pragma once

namespace display_test {

bool hasDisplay();

}  // namespace display_test

#define REQUIRE_DISPLAY_OR_SKIP()                                     \
  do {                                                                \
    if (!::display_test::hasDisplay()) {                             \
      const char* ci_ = std::getenv("CI");                            \
      if (ci_ != nullptr && std::string(ci_) == "true")               \
        FAIL() << "Xvfb is needed in CI";                             \
      GTEST_SKIP() << "no Xvfb here";                                 \
    }                                                                 \
  } while (false)
