// Where this computer keeps the drive's secrets, and the sentence that tells a person so. The
// set-up's bucket step and the account pane say it; the Security tab words the same fact as
// its key row. Pure functions; any thread.
#pragma once

#include <string>

namespace brevanto {

// The secrets are in the file store (BREVANTO_SECRET_STORE=file), not in the keyring. An
// unknown choice opens no secrets at all: the keyring is what the app would use, so false.
bool keysKeptInFile();

// "Your keys stay in this computer’s keyring." or, for the file store, "Your keys stay in a
// file only you can read on this computer."
std::string keysStaySentence(bool inFile);

// The line under the fields of an own bucket (the set-up's bucket step, the own-storage sheet):
// what storage works, and where its keys stay.
std::string bucketFooter(bool inFile);

}  // namespace brevanto
