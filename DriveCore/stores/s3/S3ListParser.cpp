#include "DriveCore/stores/s3/S3ListParser.h"

#include <charconv>
#include <limits>
#include <pugixml.hpp>
#include <string_view>

#include "DriveCore/common/Errors.h"

namespace drive {

namespace {

std::string_view trimmed(std::string_view text) {
  const char* blanks = " \t\r\n\v\f";
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// An unsigned decimal with an optional "+"; 0 when it is not one or does not fit.
std::uint64_t readSize(std::string_view text) {
  text = trimmed(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return 0;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

// An element's name without its namespace prefix.
std::string_view localName(std::string_view name) {
  const std::size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Replays the document as start, characters and end events, in document order. Only element
// names and character data count, as a streaming reader would see them.
class PageReader {
 public:
  S3ListParser::Page page;

  void read(const pugi::xml_document& document) {
    pugi::xml_node node = document.first_child();
    while (node) {
      if (node.type() == pugi::node_element) {
        start(node.name());
        if (node.first_child()) {
          node = node.first_child();
          continue;
        }
        end(node.name());
      } else if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
        text_ += node.value();
      }
      // Climb until a next sibling exists, ending each element left behind.
      while (node && !node.next_sibling()) {
        node = node.parent();
        if (!node || node.type() == pugi::node_document) return;
        end(node.name());
      }
      node = node.next_sibling();
    }
  }

 private:
  void start(std::string_view name) {
    text_.clear();
    if (name == "Contents") {
      inContents_ = true;
      key_.reset();
      size_ = 0;
    }
  }

  void end(std::string_view name) {
    if (name == "Key" && inContents_) {
      key_ = text_;
    } else if (name == "Size" && inContents_) {
      size_ = readSize(text_);
    } else if (name == "Contents") {
      if (key_) page.items.push_back(BlobInfo{*key_, size_});
      inContents_ = false;
    } else if (name == "IsTruncated") {
      page.isTruncated = trimmed(text_) == "true";
    } else if (name == "NextContinuationToken") {
      page.nextToken = text_;
    }
    text_.clear();
  }

  std::string text_;
  std::optional<std::string> key_;
  std::uint64_t size_ = 0;
  bool inContents_ = false;
};

}  // namespace

S3ListParser::Page S3ListParser::page(const Bytes& answer) {
  pugi::xml_document document;
  // Whitespace-only text is kept: a key may consist of blanks.
  const pugi::xml_parse_result parsed = document.load_buffer(
      answer.data(), answer.size(), pugi::parse_default | pugi::parse_ws_pcdata);
  // Only a ListBucketResult is a listing: a web page or an error document answered with
  // status 200 must not read as an empty bucket.
  if (!parsed || !document.document_element() ||
      localName(document.document_element().name()) != "ListBucketResult")
    throw BlobError::invalidResponse("could not read the bucket listing");
  PageReader reader;
  reader.read(document);
  return std::move(reader.page);
}

}  // namespace drive
