#include "SearchFixtures.h"

#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace search_test {

void writeFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

void writeZip(const std::string& path, const std::map<std::string, std::string>& entries) {
  archive* zip = archive_write_new();
  archive_write_set_format_zip(zip);
  if (archive_write_open_filename(zip, path.c_str()) != ARCHIVE_OK) {
    archive_write_free(zip);
    throw std::runtime_error("cannot write " + path);
  }
  for (const auto& [name, bytes] : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_size(entry, static_cast<la_int64_t>(bytes.size()));
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_write_header(zip, entry);
    archive_write_data(zip, bytes.data(), bytes.size());
    archive_entry_free(entry);
  }
  archive_write_close(zip);
  archive_write_free(zip);
}

void writeDocx(const std::string& path, const std::vector<std::string>& paragraphs) {
  std::string body;
  for (const auto& paragraph : paragraphs) {
    body += "<w:p><w:r><w:t xml:space=\"preserve\">" + paragraph + "</w:t></w:r></w:p>";
  }
  writeZip(path,
           {{"[Content_Types].xml", "<?xml version=\"1.0\"?><Types/>"},
            {"word/document.xml",
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document "
             "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
                 body + "</w:body></w:document>"}});
}

void writeOdt(const std::string& path, const std::vector<std::string>& paragraphs) {
  std::string body;
  for (const auto& paragraph : paragraphs) body += "<text:p>" + paragraph + "</text:p>";
  writeZip(path, {{"mimetype", "application/vnd.oasis.opendocument.text"},
                  {"content.xml",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content "
                   "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                   "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body>"
                   "<office:text>" +
                       body + "</office:text></office:body></office:document-content>"}});
}

DriveMirror::DriveMirror(std::string catalogPath, std::string mount)
    : catalog_(catalogPath), mount_(std::move(mount)) {}

drive::ItemID DriveMirror::folder(const std::string& path) {
  if (path.empty()) return drive::Catalog::rootID;
  if (auto found = folders_.find(path); found != folders_.end()) return found->second;
  std::size_t slash = path.rfind('/');
  drive::ItemID parent = folder(slash == std::string::npos ? "" : path.substr(0, slash));
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  auto item = catalog_.insert(parent, name, drive::ItemType::directory, 0755, std::nullopt,
                              drive::ItemState::clean);
  std::filesystem::create_directories(mount_ + "/" + path);
  folders_[path] = item.id;
  return item.id;
}

drive::ItemRecord DriveMirror::file(const std::string& path, const std::string& bytes,
                                    std::int64_t mtime) {
  std::size_t slash = path.rfind('/');
  drive::ItemID parent = folder(slash == std::string::npos ? "" : path.substr(0, slash));
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  auto existing = catalog_.lookup(parent, name);
  drive::ItemRecord item = existing ? *existing
                                    : catalog_.insert(parent, name, drive::ItemType::file, 0644,
                                                      std::nullopt, drive::ItemState::clean);
  item.size = bytes.size();
  item.modifyTime = mtime;
  item.birthTime = mtime;
  item.contentID = drive::Bytes(16, static_cast<std::uint8_t>(item.id & 0xff));
  item.contentSize = bytes.size();
  catalog_.update(item);
  writeFile(mount_ + "/" + path, bytes);
  return item;
}

}  // namespace search_test
