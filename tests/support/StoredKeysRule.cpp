/*
 * Tests a key list by experiment: each sample file is broken into dotted leaf paths, then decoded
 * again with one leaf cut out at a time. The oldest samples run first and their leaves gather in
 * one set, which is compared with the required keys in both directions. The fullest samples then
 * do the same for the optional keys. The checks are EXPECTs, so one run reports every key that
 * breaks the rule.
 */
#include "support/StoredKeysRule.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

namespace testing_support {

namespace {

using Json = nlohmann::json;

// The dotted paths of the file's values that are not objects.
void collectLeaves(const Json& value, const std::string& path, std::set<std::string>& leaves) {
  // An array is one leaf, whatever it holds, and so is an empty object: {"a":{"b":1,"c":{}}} gives
  // "a.b" and "a.c". The root has an empty path and is never a leaf itself.
  if (!value.is_object() || value.empty()) {
    if (!path.empty()) leaves.insert(path);
    return;
  }
  for (const auto& [key, member] : value.items())
    collectLeaves(member, path.empty() ? key : path + "." + key, leaves);
}

std::set<std::string> leavesOf(const std::string& text) {
  std::set<std::string> leaves;
  collectLeaves(Json::parse(text), "", leaves);
  return leaves;
}

// The file without the value at `path` (its object is kept, empty or not).
std::string without(const std::string& text, const std::string& path) {
  Json json = Json::parse(text);
  Json* object = &json;
  std::istringstream parts(path);
  std::string part, last;
  std::getline(parts, last, '.');
  // `last` stays one part behind, so the walk stops at the parent: for "a.b.c", `object` ends at
  // a.b and "c" is erased from it.
  while (std::getline(parts, part, '.')) {
    object = &(*object)[last];
    last = part;
  }
  object->erase(last);
  return json.dump();
}

}  // namespace

void expectStoredKeysRule(const std::vector<drive::StoredKey>& keys,
                          const std::vector<std::string>& oldest,
                          const std::vector<std::string>& fullest,
                          const std::function<bool(const std::string&)>& decodes) {
  std::set<std::string> required, optional;
  for (const drive::StoredKey& key : keys)
    (key.presence == drive::StoredKey::required ? required : optional).insert(key.path);

  std::set<std::string> firstVersion;
  for (const std::string& file : oldest) {
    EXPECT_TRUE(decodes(file)) << "a file of the first version no longer decodes: " << file;
    for (const std::string& key : leavesOf(file)) {
      // Gathered over all the oldest files, so a key that only one shape holds still counts.
      firstVersion.insert(key);
      EXPECT_FALSE(decodes(without(file, key)))
          << key << " is required since the first version, yet a file without it decodes";
    }
  }
  for (const std::string& key : required) {
    EXPECT_TRUE(firstVersion.count(key))
        << key << " is required but no file of the first version holds it: every older file "
        << "would stop decoding. A key added later is optional.";
  }
  for (const std::string& key : firstVersion) {
    EXPECT_TRUE(required.count(key)) << key << " of the first version is not listed as required";
  }

  std::set<std::string> written;
  for (const std::string& file : fullest) {
    EXPECT_TRUE(decodes(file)) << file;
    for (const std::string& key : leavesOf(file)) {
      written.insert(key);
      EXPECT_TRUE(required.count(key) || optional.count(key))
          << key << " is written but not listed; list it, optional unless the first version "
          << "always wrote it";
      // Required keys are not cut out here; the loop over the oldest files did that.
      if (optional.count(key)) {
        EXPECT_TRUE(decodes(without(file, key))) << key << " is optional, yet a file without it "
                                                 << "does not decode";
      }
    }
  }
  // An optional key in no full file would never have had its removal tried.
  for (const std::string& key : optional) {
    EXPECT_TRUE(written.count(key)) << key << " is listed but no full file holds it";
  }
}

}  // namespace testing_support
