/*
 * Turns a stream of drive statuses into upload bursts and keeps them in a JSON file. note() opens
 * a burst when files start waiting and closes it when none are left; the closed burst is added,
 * saved and then told through changed. start() must come first for anything to be saved: it sets
 * the file, loads the earlier bursts and passes the current status to note().
 */
#include "Brevanto/activity/UploadLog.h"

#include <fcntl.h>

#include <cctype>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "DriveCore/common/Uuid.h"
#include "DriveCore/engine/DriveStatus.h"
#include "DriveCore/platform/Clock.h"
#include "DriveCore/platform/FileSystem.h"

namespace brevanto {

namespace {

using json = nlohmann::json;

// Seconds from 1970-01-01 to 2001-01-01, the origin of the file's dates.
constexpr double kReferenceOffset = 978307200.0;

bool isUuidText(const std::string& text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // Dashes belong at 8, 13, 18 and 23, which gives groups of 8, 4, 4, 4 and 12 digits. The cast
    // matters because isxdigit() is undefined for a negative char.
    if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

UploadLog::UploadLog(std::shared_ptr<drive::Clock> clock, drive::FileSystem* files)
    : clock_(clock ? std::move(clock) : drive::Clock::system()), files_(files) {}

std::filesystem::path UploadLog::fileFor(const std::filesystem::path& stateDir) {
  std::filesystem::path folder = stateDir.lexically_normal();
  // A trailing slash leaves no last name, so it is dropped first: /a/state/ becomes /a/state, and
  // the file is /a/activity.json, beside the folder and not in it.
  if (!folder.has_filename()) folder = folder.parent_path();
  return folder.parent_path() / "activity.json";
}

void UploadLog::start(const std::filesystem::path& file, const drive::DriveStatus& current) {
  // Only the first call counts; a second would load a file over the bursts already held.
  if (file_) return;
  file_ = file;
  std::ifstream in(file, std::ios::binary);
  if (in) {
    std::stringstream text;
    text << in.rdbuf();
    if (auto loaded = decode(text.str())) {
      bursts_ = std::move(*loaded);
      if (changed) changed();
    }
  }
  note(current);
}

void UploadLog::note(const drive::DriveStatus& status) {
  if (status.pending > 0) {
    // A peak of zero means no burst is open, so this is the first status with files waiting and
    // its used space is the base for the growth. Waiting counts of 2, 5, 1 and 0, with used bytes
    // going from 100 to 160, give one burst of 5 files and 60 bytes.
    if (peak_ == 0) usedAtStart_ = status.usedBytes;
    peak_ = std::max(peak_, status.pending);
    return;
  }
  if (peak_ <= 0) return;
  Burst burst;
  burst.id = drive::newUUIDString();
  burst.date = Date(std::chrono::duration_cast<Date::duration>(
      std::chrono::nanoseconds(clock_->wallNanoseconds())));
  burst.files = peak_;
  // Files removed while others uploaded can leave the drive smaller: no growth, never a wrap.
  burst.bytes = status.usedBytes >= usedAtStart_ ? status.usedBytes - usedAtStart_ : 0;
  bursts_.push_back(std::move(burst));
  // The newest bursts are at the end, so the surplus is cut from the front.
  if (bursts_.size() > kKept)
    bursts_.erase(bursts_.begin(), bursts_.end() - static_cast<std::ptrdiff_t>(kKept));
  peak_ = 0;
  save();
  if (changed) changed();
}

void UploadLog::save() const {
  if (!file_) return;
  // Durable and private like every state file. A failed write keeps the old file; the next
  // close writes everything again.
  try {
    drive::FileSystem& files = files_ ? *files_ : drive::FileSystem::standard();
    const drive::UniqueFd folder = files.openDirectory(AT_FDCWD, file_->parent_path().string(),
                                                       drive::FileSystem::Resolve::plain);
    files.writeAtomically(folder.get(), folder.get(), file_->filename().string(),
                          drive::bytesOf(encode(bursts_)), 0600);
  } catch (const std::exception&) {
  }
}

std::string UploadLog::encode(const std::vector<Burst>& bursts) {
  // Written by hand so the keys keep their order.
  std::string out = "[";
  for (std::size_t i = 0; i < bursts.size(); ++i) {
    const Burst& burst = bursts[i];
    // The first moment of 2001 is written as 0; decode() adds the offset back.
    const double seconds =
        std::chrono::duration<double>(burst.date.time_since_epoch()).count() - kReferenceOffset;
    if (i > 0) out += ',';
    out += "{\"id\":" + json(upper(burst.id)).dump() + ",\"date\":" + json(seconds).dump() +
           ",\"files\":" + std::to_string(burst.files) +
           ",\"bytes\":" + std::to_string(burst.bytes) + "}";
  }
  return out + "]";
}

std::optional<std::vector<UploadLog::Burst>> UploadLog::decode(const std::string& text) {
  const json value = json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_array()) return std::nullopt;
  std::vector<Burst> bursts;
  for (const json& element : value) {
    // One bad element rejects the whole text, so the caller gets all the bursts or none.
    if (!element.is_object()) return std::nullopt;
    const auto id = element.find("id"), date = element.find("date"),
               files = element.find("files"), bytes = element.find("bytes");
    if (id == element.end() || date == element.end() || files == element.end() ||
        bytes == element.end())
      return std::nullopt;
    if (!id->is_string() || !isUuidText(id->get<std::string>())) return std::nullopt;
    // The parser stores a whole number without a minus sign as unsigned, so bytes of -1 or 1.5 are
    // refused; the date may be whole or fractional.
    if (!date->is_number() || !files->is_number_integer() || !bytes->is_number_unsigned())
      return std::nullopt;
    Burst burst;
    burst.id = upper(id->get<std::string>());
    const double seconds = date->get<double>() + kReferenceOffset;
    burst.date = Date(std::chrono::duration_cast<Date::duration>(
        std::chrono::duration<double>(seconds)));
    burst.files = files->get<std::int64_t>();
    burst.bytes = bytes->get<std::uint64_t>();
    bursts.push_back(std::move(burst));
  }
  return bursts;
}

}  // namespace brevanto
