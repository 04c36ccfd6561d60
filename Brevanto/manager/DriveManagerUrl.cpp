// The URL actions of the app's scheme.
#include <cctype>
#include <map>

#include "Brevanto/manager/DriveManager.h"

namespace brevanto {

namespace fs = std::filesystem;

namespace {

constexpr const char* kScheme = "dodadoruder";

// None for a broken escape or a NUL: every value ends up in a system call, which would cut
// the text at the NUL and act on a shorter path than the one the URL names.
std::optional<std::string> percentDecoded(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\0') return std::nullopt;
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
      return std::nullopt;
    const char decoded = static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
    if (decoded == '\0') return std::nullopt;
    out += decoded;
    i += 2;
  }
  return out;
}

struct ActionUrl {
  std::string host;
  // The first item of each name; an item without "=" has no value.
  std::map<std::string, std::optional<std::string>> items;

  std::optional<std::string> value(const std::string& name) const {
    const auto found = items.find(name);
    if (found == items.end() || !found->second || found->second->empty()) return std::nullopt;
    return found->second;
  }
};

// scheme "://" host [path] ["?" query] ["#" fragment]; none when it is not one of ours or
// cannot be read (a broken escape).
std::optional<ActionUrl> readUrl(const std::string& url) {
  const std::string start = std::string(kScheme) + "://";
  if (url.compare(0, start.size(), start) != 0) return std::nullopt;
  std::string rest = url.substr(start.size());
  rest = rest.substr(0, rest.find('#'));
  const std::size_t hostEnd = rest.find_first_of("/?");
  ActionUrl action;
  action.host = rest.substr(0, hostEnd);
  if (action.host.empty()) return std::nullopt;
  const std::size_t question = rest.find('?');
  if (question == std::string::npos) return action;
  const std::string query = rest.substr(question + 1);
  std::size_t at = 0;
  while (at <= query.size()) {
    const std::size_t amp = query.find('&', at);
    const std::string item =
        query.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
    if (!item.empty()) {
      const std::size_t equals = item.find('=');
      const auto name = percentDecoded(item.substr(0, equals));
      if (!name) return std::nullopt;
      std::optional<std::string> value;
      if (equals != std::string::npos) {
        value = percentDecoded(item.substr(equals + 1));
        if (!value) return std::nullopt;
      }
      action.items.emplace(*name, value);  // the first of a name counts
    }
    if (amp == std::string::npos) break;
    at = amp + 1;
  }
  return action;
}

}  // namespace

void DriveManager::handleURL(const std::string& url) {
  const auto action = readUrl(url);
  if (!action) return;
  const UrlOwners& owners = urlOwners_;
  const auto call = [](const std::function<void()>& owner) {
    if (owner) owner();
  };
  const std::string& host = action->host;
  if (host == "bring-back") {
    if (const auto app = action->value("app"); app && owners.bringBack) owners.bringBack(*app);
    return;
  }
  if (host == "settings") return call(owners.showSettings);
  if (host == "tray") return call(owners.tray);
  if (host == "search") return call(owners.search);
  if (host == "free-up-space") return call(owners.showMainWindow);
  if (host == "shared") return call(owners.showShared);

  const std::map<std::string, const std::function<void(const fs::path&)>*> fileActions = {
      {"share", &owners.share},       {"share-with", &owners.shareWith},
      {"versions", &owners.versions}, {"suggest-name", &owners.suggestName},
      {"tidy", &owners.tidy},         {"whats", &owners.whats}};
  const bool keeping = host == "keep" || host == "unkeep";
  const auto fileAction = fileActions.find(host);
  if (!keeping && fileAction == fileActions.end()) return;
  const auto path = action->value("path");
  if (!path) return;
  // The earlier-versions window judges the path itself, links resolved, and shows why it keeps
  // no versions of one outside the drive; it is handed the path as received.
  if (host == "versions") {
    if (owners.versions) owners.versions(fs::path(*path));
    return;
  }
  // Only what lies inside the drive, resolved: a link in the URL's path may not lead the action
  // elsewhere, and the drive's own folder is not an item of it.
  const auto item = insideDrive(*path, false);
  if (!item) return;
  if (!keeping) {
    if (*fileAction->second) (*fileAction->second)(*item);
    return;
  }
  if (host == "unkeep") {
    if (auto refusal = keep(*item, false)) message_ = *refusal;
    return;
  }
  auto keepIt = [this, item = *item] {
    keepChosen({item}, urlOwners_.confirmKeep ? urlOwners_.confirmKeep
                                              : Confirm([](const KeepQuestion&) { return true; }));
  };
  if (owners.later)
    owners.later(std::move(keepIt));
  else
    keepIt();
}

}  // namespace brevanto
