/*
 * Judges a model file by path before anything loads it. lookAtModel goes from cheap to costly,
 * first a stat, then an open, then the GGUF header, and returns at the first finding that rules
 * the file out. Everything it learns lands in one ModelLook, where the fault decides which of
 * detail, number, have and want carry meaning. faultSentence reads those same fields back to word
 * the cause, so whoever sets a fault must also fill the fields its sentence uses.
 */
#include "Brevanto/model/ModelFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <iterator>
#include <system_error>

#include "Brevanto/platform/LanguageModel.h"
#include "DriveCore/common/ByteCount.h"

namespace brevanto::suggest {

namespace fs = std::filesystem;

namespace {

std::string quoted(const fs::path& file) { return "\u201c" + file.string() + "\u201d"; }

FileIdentity identityOf(const struct stat& info) {
  FileIdentity id;
  id.device = info.st_dev;
  id.inode = info.st_ino;
  id.size = static_cast<std::uint64_t>(info.st_size);
  // Seconds and nanoseconds become one count: 2 s and 5 ns give 2'000'000'005. A file rewritten in
  // place keeps its device and inode, so this and the size are what show the change.
  id.changed = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
  return id;
}

// The first letter is lowered because faultSentence puts these words after a colon. The cast to
// unsigned char matters: tolower is undefined for a negative char.
std::string systemWords(int error) {
  std::string words = std::generic_category().message(error);
  if (!words.empty()) words[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(words[0])));
  return words;
}

}  // namespace

// stat follows symbolic links, so the identity is the target's and changes when the link points
// elsewhere. Any stat failure gives none, not just a missing file.
std::optional<FileIdentity> fileIdentity(const fs::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return std::nullopt;
  return identityOf(info);
}

ModelLook lookAtModel(const fs::path& file) {
  ModelLook look;
  look.file = file;
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) {
    // errno is copied at once, before another call can change it. ENOTDIR means a parent in the
    // path is not a folder, so the file counts as missing too.
    const int error = errno;
    look.fault = error == ENOENT || error == ENOTDIR ? ModelFault::missing : ModelFault::unreadable;
    look.detail = systemWords(error);
    return look;
  }
  look.identity = identityOf(info);
  if (S_ISDIR(info.st_mode)) {
    look.fault = ModelFault::folder;
    return look;
  }
  // O_NONBLOCK keeps the open from hanging on a pipe that has no writer, and O_NOCTTY keeps a
  // terminal from becoming the process's own. From here on each return must close fd first.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    look.fault = ModelFault::unreadable;
    look.detail = systemWords(errno);
    return look;
  }
  // What was opened is what was looked at: a file replaced in between is looked at as it is.
  if (::fstat(fd, &info) == 0) look.identity = identityOf(info);
  // Pipes, devices and a folder swapped in since the first stat end here, before any read.
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    look.fault = ModelFault::notGguf;
    return look;
  }
  const GgufRead read = readGgufHeader(fd, look.identity.size);
  ::close(fd);
  look.facts = read.facts;
  // The header's problems, in their order, as the file's faults.
  constexpr ModelFault kFaults[] = {ModelFault::none,     ModelFault::notGguf,
                                    ModelFault::cutShort, ModelFault::damaged,
                                    ModelFault::unknownVersion, ModelFault::unknownType};
  // The table is indexed by the problem's numeric value. This checks the count alone, so
  // reordering GgufRead::Problem means reordering the table by hand.
  static_assert(std::size(kFaults) == static_cast<std::size_t>(GgufRead::Problem::unknownType) + 1);
  look.fault = kFaults[static_cast<std::size_t>(read.problem)];
  look.number = read.number;
  if (look.fault == ModelFault::cutShort) {
    look.have = look.identity.size;
    // Without facts there is no known end of the data; 0 then tells faultSentence that the cut
    // lies within the header.
    look.want = read.facts ? read.facts->dataEnd : 0;
  }
  return look;
}

std::string faultSentence(const ModelLook& look, bool defaultPlace) {
  const std::string file = quoted(look.file);
  switch (look.fault) {
    case ModelFault::none:
      return {};
    case ModelFault::missing:
      if (defaultPlace)
        return *unavailableSentence(ModelAvailability::notEnabled, look.file.string());
      return "The model file " + file +
             " is not there. Put it back, or choose another in Settings, under Suggestions.";
    case ModelFault::unreadable:
      return "The model file " + file + " cannot be read: " + look.detail + ".";
    case ModelFault::folder:
      return file + " is a folder, not a model file.";
    case ModelFault::notGguf:
      return file + " is not a model file: it is not in the GGUF format.";
    case ModelFault::cutShort:
      if (look.want == 0)
        return "The model file " + file +
               " is cut short before the end of its header. Copy it again whole.";
      return "The model file " + file + " is cut short: it holds " +
             drive::byteCountText(look.have) + " of the " + drive::byteCountText(look.want) +
             " it should. Copy it again whole.";
    case ModelFault::damaged:
      return "The model file " + file + " is damaged: its header does not hold together.";
    case ModelFault::unknownVersion:
      return file + " is in version " + std::to_string(look.number) +
             " of the GGUF format, which the runtime on this computer cannot read.";
    case ModelFault::unknownType:
      return file + " holds weights of a kind (type " + std::to_string(look.number) +
             ") that the runtime on this computer cannot run.";
    case ModelFault::unknownArchitecture:
      return file + " is a \u201c" + look.detail +
             "\u201d model, which the runtime on this computer cannot run.";
    case ModelFault::tooBig:
      return file + " needs about " + drive::byteCountText(look.want) +
             " of memory to run, and only " + drive::byteCountText(look.have) + " is free.";
    case ModelFault::changing:
      return "The model file " + file +
             " changed while it was being read. Try again once it is copied whole.";
    case ModelFault::notLoaded:
      if (look.detail.empty()) return "The runtime on this computer could not load " + file + ".";
      return "The runtime on this computer could not load " + file + ": " + look.detail + ".";
  }
  // With no default in the switch, a compiler can warn when a new ModelFault has no sentence; this
  // line is reached only by a value outside the enum.
  return {};
}

}  // namespace brevanto::suggest
