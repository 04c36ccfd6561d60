#include "Brevanto/manager/UnreferencedContents.h"

#include <map>
#include <set>
#include <sstream>

#include "Brevanto/manager/AppHelpers.h"
#include "DriveCore/catalog/Catalog.h"
#include "DriveCore/common/Errors.h"
#include "DriveCore/stores/BlobStore.h"

namespace brevanto {

namespace fs = std::filesystem;

std::string chunkContentID(const std::string& key) {
  std::vector<std::string> pieces;
  std::stringstream parts(key);
  std::string piece;
  while (std::getline(parts, piece, '/'))
    if (!piece.empty()) pieces.push_back(piece);
  if (pieces.size() != 3 || pieces[0] != "c") return {};
  return pieces[1];
}

std::vector<UnreferencedContent> unreferencedContents(const fs::path& stateDir,
                                                      drive::BlobStore& store) {
  const fs::path catalogPath = stateDir / "catalog.sqlite";
  std::error_code error;
  if (!fs::is_regular_file(catalogPath, error))
    throw drive::DriveError(ENOENT, "this computer has no catalog of the drive");
  std::set<std::string> referenced;
  {
    drive::Catalog catalog(catalogPath.string(), drive::Catalog::Mode::readOnly);
    for (const drive::Bytes& id : catalog.referencedContentIDs()) referenced.insert(hexString(id));
  }
  std::map<std::string, UnreferencedContent> found;
  for (const drive::BlobInfo& info : store.list("c/")) {
    const std::string id = chunkContentID(info.key);
    if (id.empty() || referenced.count(id) != 0) continue;
    UnreferencedContent& content = found[id];
    content.id = id;
    content.keys.push_back(info.key);
    content.bytes += info.size;
  }
  std::vector<UnreferencedContent> contents;
  for (auto& [id, content] : found) contents.push_back(std::move(content));
  return contents;
}

}  // namespace brevanto
