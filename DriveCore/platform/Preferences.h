// The user's preferences (the Mac's user defaults): one JSON object in
// $XDG_CONFIG_HOME/com.orvane.drive/preferences.json, shared by the app and the core. Values
// keep their types (bool, integer, double, text, list of texts, map of text lists); a getter of another type than
// the one stored gives the caller's default. Every get reads the file afresh, so another
// process's change shows at once; every set or remove is a read-modify-replace under an
// exclusive lock of the folder, so neither two threads nor two processes lose each other's
// keys. A file that is not a JSON object reads as empty and is left alone until the first
// change replaces it. Any thread may call any member.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace drive {

class FileSystem;
class Places;

class Preferences {
 public:
  static constexpr const char* fileName = "preferences.json";

  // The user's preferences file under `places`.
  explicit Preferences(const Places& places);
  // The preferences kept in `file`; the folder is made (0700) on the first change.
  explicit Preferences(std::filesystem::path file);
  Preferences(std::filesystem::path file, FileSystem& files);
  Preferences(const Preferences&) = delete;
  Preferences& operator=(const Preferences&) = delete;

  const std::filesystem::path& file() const { return file_; }

  // The stored value when the key holds one of that type; none otherwise. An integer also
  // reads as a double, nothing else converts.
  std::optional<bool> boolValue(const std::string& key) const;
  std::optional<std::int64_t> intValue(const std::string& key) const;
  std::optional<double> doubleValue(const std::string& key) const;
  std::optional<std::string> stringValue(const std::string& key) const;
  std::optional<std::vector<std::string>> stringListValue(const std::string& key) const;
  // A map of text lists (a JSON object whose every member is a list of texts); a member of
  // another type makes the whole value none.
  std::optional<std::map<std::string, std::vector<std::string>>> stringListMapValue(
      const std::string& key) const;

  bool getBool(const std::string& key, bool fallback) const;
  std::int64_t getInt(const std::string& key, std::int64_t fallback) const;
  double getDouble(const std::string& key, double fallback) const;
  std::string getString(const std::string& key, const std::string& fallback) const;
  std::vector<std::string> getStringList(const std::string& key,
                                         const std::vector<std::string>& fallback) const;

  // Each change replaces the file atomically; throws DriveError with the system's error
  // when the folder or the file cannot be written (the file then stays as it was). A text
  // that is not valid UTF-8, or a double that is not finite, throws DriveError(EINVAL) and
  // changes nothing.
  void setBool(const std::string& key, bool value);
  void setInt(const std::string& key, std::int64_t value);
  void setDouble(const std::string& key, double value);
  void setString(const std::string& key, const std::string& value);
  void setStringList(const std::string& key, const std::vector<std::string>& value);
  void setStringListMap(const std::string& key,
                        const std::map<std::string, std::vector<std::string>>& value);
  // Removing a key that is not there changes nothing and writes nothing.
  void remove(const std::string& key);

 private:
  struct Json;
  Json read() const;
  template <class Change>
  void change(Change&& apply);

  const std::filesystem::path file_;
  FileSystem& files_;
  // Orders the changes of this process's threads; the folder's flock orders processes.
  std::mutex changing_;
};

}  // namespace drive
