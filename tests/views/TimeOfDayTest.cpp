// Every view writes a time of day alike, on the clock of the desktop's locale as Qt's system
// locale reads it from the environment: 12-hour where that locale's clock is, 24-hour where it
// is not and for the C locale.
#include <gtest/gtest.h>

#include <QLocale>
#include <QTime>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "DriveCore/common/TimeOfDay.h"

namespace {

// Sets the locale variables for one case and puts them back after.
class LocaleEnvironment {
 public:
  LocaleEnvironment(const char* all, const char* time, const char* lang) {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    }
    set("LC_ALL", all);
    set("LC_TIME", time);
    set("LANG", lang);
  }
  ~LocaleEnvironment() {
    for (std::size_t i = 0; i < std::size(kNames); ++i)
      set(kNames[i], saved_[i] ? saved_[i]->c_str() : nullptr);
  }

 private:
  static void set(const char* name, const char* value) {
    if (value == nullptr)
      ::unsetenv(name);
    else
      ::setenv(name, value, 1);
  }
  static constexpr const char* kNames[] = {"LC_ALL", "LC_TIME", "LANG"};
  std::vector<std::optional<std::string>> saved_;
};

// 15:04 UTC on 1 March 2024.
constexpr double kAfternoon = 1709305440000.0;

TEST(TimeOfDay, TheDesktopsLocaleComesFromTheEnvironmentAsQtReadsIt) {
  const struct {
    const char *all, *time, *lang, *expected;
  } cases[] = {
      {nullptr, nullptr, "en_US.UTF-8", "en_US"},
      {nullptr, "de_DE.UTF-8", "en_US.UTF-8", "de_DE"},  // times follow LC_TIME
      {"en_GB.UTF-8", "en_US.UTF-8", "de_DE", "en_GB"},  // LC_ALL above all
      {"", "", "fr_CA.UTF-8@euro", "fr_CA"},             // empty is unset
      {nullptr, nullptr, "C.UTF-8", ""},
      {nullptr, nullptr, "POSIX", ""},
      {nullptr, nullptr, nullptr, ""},
  };
  for (const auto& c : cases) {
    LocaleEnvironment environment(c.all, c.time, c.lang);
    EXPECT_EQ(drive::desktopTimeLocale(), c.expected) << (c.lang ? c.lang : "-");
  }
}

TEST(TimeOfDay, TheClockIsTheLocalesOwnAndQtsAlike) {
  for (const char* locale : {"en_US", "en_GB", "de_DE", "ja_JP", "en_AU", "fr_CA", "ko_KR", "C"}) {
    const std::string text = drive::timeOfDayText(kAfternoon, locale, "UTC");
    const QLocale qt(QString::fromLatin1(locale));
    const bool twelve =
        !qt.toString(QTime(15, 4), QLocale::ShortFormat).contains(QStringLiteral("15"));
    EXPECT_EQ(text.find("15") == std::string::npos, twelve) << locale << ": " << text;
    EXPECT_NE(text.find("04"), std::string::npos) << locale << ": " << text;
  }
  EXPECT_EQ(drive::timeOfDayText(kAfternoon, "en_US", "UTC"), "3:04\u202fPM");
  EXPECT_EQ(drive::timeOfDayText(kAfternoon, "C", "UTC"), "15:04");
  EXPECT_EQ(drive::timeOfDayText(kAfternoon, "de_DE", "Europe/Berlin"), "16:04");
  // Nothing given: the desktop's locale.
  LocaleEnvironment environment(nullptr, "en_GB.UTF-8", "en_US.UTF-8");
  EXPECT_EQ(drive::timeOfDayText(kAfternoon, "", "UTC"), "15:04");
}

}  // namespace
