/*
 * Turns a drive's record into JSON text and back, and opens the key and object store it names.
 * Loading reads the file and hands its text to decode, which reads the members one after another
 * and throws a DecodingError with the key path at the first bad one. Saving encodes the record and
 * decodes that text again before it touches the disk, so what gets written has passed the checks
 * of a load. Opening a drive fetches the master key and then builds the store that matches the
 * backend held in the variant.
 */
#include "DriveCore/config/DriveConfig.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <utility>

#include "DriveCore/common/Errors.h"
#include "DriveCore/config/DriveSecrets.h"
#include "DriveCore/config/JsonReader.h"
#include "DriveCore/platform/SecretStore.h"
#include "DriveCore/platform/FileSystem.h"
#include "DriveCore/stores/LocalFolderStore.h"
#include "DriveCore/stores/account/AccountStore.h"
#include "DriveCore/stores/s3/S3Store.h"

namespace drive {

namespace {

using detail::JsonReader;

// The order matters: decodeBackend tests for entries 0 and 1 by position and takes what is left as
// the account case.
constexpr const char* kCaseNames[] = {"local", "s3", "account"};

[[noreturn]] void corrupted(const std::string& path, std::string message) {
  throw DecodingError(DecodingError::Kind::dataCorrupted, path, std::move(message));
}

// A UUID in either case, returned in upper case.
std::string decodeUUID(const JsonReader& reader) {
  std::string text = reader.string();
  bool valid = text.size() == 36;
  for (std::size_t i = 0; valid && i < text.size(); ++i) {
    char& c = text[i];
    // Positions 8, 13, 18 and 23 hold the dashes of the 8-4-4-4-12 form. Lower-case digits are
    // raised in place, so "ab" becomes "AB", and the loop ends at the first character that does
    // not fit.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      valid = c == '-';
    } else if (c >= 'a' && c <= 'f') {
      c = static_cast<char>(c - 'a' + 'A');
    } else {
      valid = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    }
  }
  if (!valid) reader.corrupted("Attempted to decode UUID from invalid UUID string.");
  return text;
}

// An absent key throws from member(), so no field silently keeps a default.
S3Config decodeS3Config(const JsonReader& reader) {
  S3Config config;
  config.endpoint = reader.member("endpoint").string();
  config.region = reader.member("region").string();
  config.bucket = reader.member("bucket").string();
  config.prefix = reader.member("prefix").string();
  config.pathStyle = reader.member("pathStyle").boolean();
  return config;
}

AccountStorageConfig decodeAccountConfig(const JsonReader& reader) {
  AccountStorageConfig config;
  config.site = reader.member("site").string();
  config.accountID = reader.member("accountID").string();
  return config;
}

}  // namespace

void to_json(nlohmann::json& json, const DriveConfig::Backend& backend) {
  if (const auto* local = std::get_if<DriveConfig::Local>(&backend)) {
    // nlohmann makes an object of a braced list whose elements are all pairs starting with a
    // string. With one brace level less, this would become the array ["local", ...] and
    // decodeBackend would refuse it.
    json = {{"local", {{"folder", local->folder}}}};
  } else if (const auto* s3 = std::get_if<S3Config>(&backend)) {
    json = {{"s3", {{"_0", *s3}}}};
  } else {
    json = {{"account", {{"_0", std::get<AccountStorageConfig>(backend)}}}};
  }
}

DriveConfig::Backend decodeBackend(const nlohmann::json& json, const std::string& path) {
  const JsonReader reader(json, path);
  if (!json.is_object()) reader.mismatch("a dictionary");
  int found = 0;
  const char* name = nullptr;
  for (const char* candidate : kCaseNames) {
    // The loop goes on after a match so that a second case name is noticed: a file with both
    // "local" and "s3" gives 2, one with neither gives 0, and both are refused. Other keys are not
    // counted.
    if (json.contains(candidate)) {
      ++found;
      name = candidate;
    }
  }
  if (found != 1) {
    throw DecodingError(DecodingError::Kind::typeMismatch, path,
                        "Invalid number of keys found, expected one.");
  }
  const JsonReader payload = reader.member(name);
  // Comparing pointers is enough here, because name was taken from kCaseNames itself and is not
  // null once found is 1.
  if (name == kCaseNames[0]) {
    const JsonReader folder = payload.member("folder");
    DriveConfig::Local local{folder.string()};
    checkLocalFolder(local.folder, folder.path());
    return local;
  }
  if (name == kCaseNames[1]) return decodeS3Config(payload.member("_0"));
  return decodeAccountConfig(payload.member("_0"));
}

void checkLocalFolder(const std::string& folder, const std::string& path) {
  // The store's root is the state directory with this appended; anything but a plain
  // relative path below it would let config.json point the store at any folder of the user.
  bool inside = !folder.empty() && folder.front() != '/' && folder.find('\0') == std::string::npos;
  std::size_t start = 0;
  bool anySegment = false;
  // Visits the text between slashes: "a//b" gives "a", "" and "b". Empty and "." segments are
  // allowed but do not count, so "./" is refused because it names the state directory itself. A
  // ".." is refused wherever it stands, even in "a/../b", which would end up inside. After the
  // last segment, start becomes size + 1 and ends the loop.
  while (inside && start <= folder.size()) {
    std::size_t end = folder.find('/', start);
    if (end == std::string::npos) end = folder.size();
    const std::string_view segment(folder.data() + start, end - start);
    if (segment == "..") inside = false;
    if (!segment.empty() && segment != ".") anySegment = true;
    start = end + 1;
  }
  if (!inside || !anySegment) {
    corrupted(path, "The local store's folder must be a relative path inside the state folder.");
  }
}

void checkVolumeName(const std::string& name, const std::string& path) {
  // The volume is mounted at ~/<name>: the name must be one folder name of the home folder.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    corrupted(path, "The volume name must be a single folder name.");
  }
}

// The table does not drive decode, which names each key itself, so a new key has to be added here,
// in encoded and in decode.
const std::vector<StoredKey> DriveConfig::storedKeys = {
    {"version", StoredKey::required},
    {"driveID", StoredKey::required},
    {"volumeName", StoredKey::required},
    // A backend's keys where the file names that backend.
    {"backend.local.folder", StoredKey::required},
    {"backend.s3._0.endpoint", StoredKey::required},
    {"backend.s3._0.region", StoredKey::required},
    {"backend.s3._0.bucket", StoredKey::required},
    {"backend.s3._0.prefix", StoredKey::required},
    {"backend.s3._0.pathStyle", StoredKey::required},
    {"backend.account._0.site", StoredKey::required},
    {"backend.account._0.accountID", StoredKey::required},
    {"cacheBudgetBytes", StoredKey::required},
    {"quotaBytes", StoredKey::required},
};

DriveConfig::DriveConfig(std::string driveID, std::string volumeName, Backend backend,
                         std::uint64_t cacheBudgetBytes, std::uint64_t quotaBytes)
    : driveID(std::move(driveID)),
      volumeName(std::move(volumeName)),
      backend(std::move(backend)),
      cacheBudgetBytes(cacheBudgetBytes),
      quotaBytes(quotaBytes) {}

std::filesystem::path DriveConfig::url(const std::filesystem::path& stateDir) {
  return stateDir / fileName;
}

std::string DriveConfig::encoded() const {
  nlohmann::json backendJson;
  to_json(backendJson, backend);
  // nlohmann keeps object keys sorted, at every level.
  const nlohmann::json json = {{"version", version},
                               {"driveID", driveID},
                               {"volumeName", volumeName},
                               {"backend", backendJson},
                               {"cacheBudgetBytes", cacheBudgetBytes},
                               {"quotaBytes", quotaBytes}};
  // dump throws a nlohmann exception when a string is not valid UTF-8; save turns that into
  // EINVAL, but a direct caller of encoded gets it as it is.
  return json.dump(2) + "\n";
}

DriveConfig DriveConfig::decode(std::string_view text) {
  // The readers below hold references into this document, so it has to live until the last value
  // has been copied out.
  const nlohmann::json json = JsonReader::parse(text);
  const JsonReader reader(json, "");
  const std::int64_t version = reader.member("version").int64();
  std::string driveID = decodeUUID(reader.member("driveID"));
  const JsonReader volume = reader.member("volumeName");
  std::string volumeName = volume.string();
  checkVolumeName(volumeName, volume.path());
  Backend backend = decodeBackend(reader.member("backend").value(), "backend");
  const std::uint64_t cacheBudget = reader.member("cacheBudgetBytes").uint64();
  const std::uint64_t quota = reader.member("quotaBytes").uint64();
  DriveConfig config(std::move(driveID), std::move(volumeName), std::move(backend), cacheBudget,
                     quota);
  // The constructor leaves version at 1, so the number from the file is put back here. Loading and
  // saving a record therefore keeps its version.
  config.version = version;
  return config;
}

DriveConfig DriveConfig::load(const std::filesystem::path& stateDir) {
  std::optional<Bytes> data =
      FileSystem::standard().readFile(AT_FDCWD, url(stateDir), FileSystem::Resolve::plain);
  // An absent file becomes ENOENT, so callers can tell a drive that is not set up from one whose
  // file has bad content, which throws DecodingError.
  if (!data) throwSystemError(ENOENT);
  return decode(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
}

void DriveConfig::save(const std::filesystem::path& stateDir) const {
  std::string text;
  try {
    text = encoded();
    // The decoded record is dropped; only the checks matter. A volume name such as "a/b" fails
    // here, before the directory is created or the existing file replaced.
    decode(text);
  } catch (const DecodingError& error) {
    throw DriveError(EINVAL, error.what());
  } catch (const nlohmann::json::exception&) {
    // Strings that are not UTF-8 cannot be written as JSON.
    throw DriveError(EINVAL, "the configuration holds text that is not UTF-8");
  }
  FileSystem& files = FileSystem::standard();
  UniqueFd folder =
      files.makePrivateDirectories(AT_FDCWD, stateDir.string(), FileSystem::Resolve::plain);
  // The write goes through the descriptor of the folder just opened, not through its path again.
  // Mode 0600 limits the file to its owner.
  files.writeAtomically(folder.get(), folder.get(), fileName, bytesOf(text), 0600);
}

std::shared_ptr<BlobStore> DriveConfig::makeStore(
    const std::filesystem::path& stateDir, std::shared_ptr<const SecretStore> secrets) const {
  if (const auto* local = std::get_if<Local>(&backend)) {
    // A record made with the constructor has not been through decode, so the folder is checked
    // again before it is joined to the state directory.
    checkLocalFolder(local->folder, "backend.local.folder");
    return std::make_shared<LocalFolderStore>(stateDir / local->folder);
  }
  if (const auto* s3 = std::get_if<S3Config>(&backend)) {
    // The temporary DriveSecrets only borrows the secret store, while the credentials are a value
    // of their own and can be moved into the new store.
    S3Credentials credentials = DriveSecrets(*secrets, driveID).s3Credentials();
    return std::make_shared<S3Store>(*s3, std::move(credentials));
  }
  return std::make_shared<AccountStore>(std::get<AccountStorageConfig>(backend),
                                        std::move(secrets));
}

DriveConfig::Opening DriveConfig::openParts(const std::filesystem::path& stateDir,
                                            std::shared_ptr<const SecretStore> secrets) const {
  // This has to come before the next statement, which moves secrets away and leaves the pointer
  // here empty.
  MasterKey key = DriveSecrets(*secrets, driveID).masterKey();
  std::shared_ptr<BlobStore> store = makeStore(stateDir, std::move(secrets));
  return Opening{std::move(key), std::move(store)};
}

}  // namespace drive
