/*
 * Sorts the wish to keep an item into three cases by its size and the free space: too big for the
 * room above the reserve, big enough to ask about, or fine; the size callback runs just in the two
 * asking cases.
 */
#include "DriveCore/files/KeepCheck.h"

#include "DriveCore/common/UnicodeText.h"
#include "DriveCore/common/Utf8.h"

namespace drive {

KeepCheck::Answer KeepCheck::answer(std::string_view name, std::uint64_t bytes, std::uint64_t free,
                                    const std::function<std::string(std::uint64_t)>& size) {
  if (bytes == 0) return Answer::fine();
  // A name from the disk may hold bytes that are not UTF-8; the texts are shown, so they
  // carry the replacement character instead.
  const std::string shown = validUTF8(name);
  // Compared first, because the unsigned difference would wrap when less than the reserve is free.
  const std::uint64_t room = free > reserve ? free - reserve : 0;
  if (free <= reserve || bytes > room) {
    std::string bytesText = size(bytes);
    std::string freeText = size(free);
    std::string reserveText = size(reserve);
    return Answer::ask("\u201C" + shown + "\u201D will not all fit on this computer",
                       "It is " + bytesText + ", and this computer has " + freeText +
                           " free. Keeping stops when the computer is down to its last " +
                           reserveText +
                           ", so only part of it would be kept until there is more room.",
                       "Keep What Fits");
  }
  // With 9 GiB free the room is 8 GiB, so an item of 3 GiB asks, being more than a quarter of it,
  // while one of 2 GiB passes.
  if (bytes >= large || bytes > room / 4) {
    std::string bytesText = size(bytes);
    std::string freeText = size(free);
    return Answer::ask("Keep \u201C" + shown + "\u201D on this computer?",
                       "It is " + bytesText +
                           ". All of it will be downloaded and will take that much of the " +
                           freeText + " free on this computer.",
                       "Keep on This Computer");
  }
  return Answer::fine();
}

}  // namespace drive
