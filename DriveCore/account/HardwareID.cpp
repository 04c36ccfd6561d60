#include "DriveCore/account/HardwareID.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "DriveCore/common/Errors.h"

namespace drive {

std::string machineHardwareID(const std::string& file) {
  std::ifstream in(file);
  std::string id;
  if (!in || !std::getline(in, id)) throw DriveError(EIO, "the machine id cannot be read");
  while (!id.empty() && std::isspace(static_cast<unsigned char>(id.back()))) id.pop_back();
  // An uninitialised id ("uninitialized", or all zeros in a fresh image) names no machine.
  const bool hex = id.size() == 32 && std::all_of(id.begin(), id.end(), [](unsigned char c) {
                     return std::isxdigit(c) != 0;
                   });
  if (!hex || id == std::string(32, '0')) throw DriveError(EINVAL, "the machine id is not valid");
  return id;
}

}  // namespace drive
