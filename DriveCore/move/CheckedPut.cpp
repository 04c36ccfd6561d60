/*
 * Writes an object without a condition, strips the returned tag to bare lower-case hex and
 * compares it with an MD5 computed here from the same bytes. The result is a proven write, a write
 * that cannot be proven, or an exception.
 */
#include "DriveCore/move/CheckedPut.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>

#include "DriveCore/common/Errors.h"
#include "DriveCore/common/Hex.h"
#include "DriveCore/stores/account/AccountStore.h"

namespace drive {

bool putChecked(AccountStore& store, const std::string& key, const Bytes& data) {
  std::optional<std::string> tag = store.putTagged(key, data, std::nullopt, true);
  // An unconditional write yields no tag only when the storage answered 409 or 412.
  if (!tag) throw BlobError::http(409, "the storage refused to store " + key);

  std::string digest = *tag;
  const auto quote = [](char c) { return c == '"'; };
  digest.erase(digest.begin(), std::find_if_not(digest.begin(), digest.end(), quote));
  // base() of the reverse iterator points just past the last character that is not a quote, so
  // only closing quotes go.
  digest.erase(std::find_if_not(digest.rbegin(), digest.rend(), quote).base(), digest.end());
  std::transform(digest.begin(), digest.end(), digest.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The object is already stored at this point; false means only that its tag, having another
  // length or a character that is not hex, proves nothing about the content.
  if (digest.size() != 32 ||
      !std::all_of(digest.begin(), digest.end(), [](unsigned char c) { return std::isxdigit(c); }))
    return false;

  unsigned char md5[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), md5, &length, EVP_md5(), nullptr) != 1)
    throw BlobError::invalidResponse("the digest of " + key + " could not be computed");
  if (hexString(md5, length) != digest)
    throw BlobError::invalidResponse(key + " was stored differently from how it was sent");
  return true;
}

}  // namespace drive
