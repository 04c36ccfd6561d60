// The keys of a JSON file that this system writes and reads back later, perhaps after an
// upgrade: every file an earlier version wrote must keep decoding. So a key is required only
// when the first version of the file always held it; a key added since is optional, and its
// absence reads as the value earlier versions behaved with. Each such file lists its keys
// beside its decoder, and its tests decode the first version's file and hold the list
// against the decoder (tests/support/StoredKeysRule.h). Plain values.
#pragma once

namespace drive {

struct StoredKey {
  enum Presence {
    required,  // in every file since the first version; a file without it does not decode
    optional,  // may be absent; every key added after the first version is one
  };
  // Dotted from the top of the file: "uploadLimit", "backend.s3._0.endpoint".
  const char* path;
  Presence presence;
};

}  // namespace drive
