// The sheet that shares one item of the drive with a person by e-mail address: the address
// form, then the code to tell them or the word that it went straight to them. Plain C++ over
// the people controller; main thread only. Held in a shared_ptr: a share that ends after the
// sheet went is dropped.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DriveCore/people/PeopleRecords.h"

namespace brevanto {

class PeopleCenter;

class PersonSheetModel : public std::enable_shared_from_this<PersonSheetModel> {
 public:
  struct Step {
    enum class Kind { code, form, sent };
    Kind kind = Kind::form;
    std::string code;
    friend bool operator==(const Step&, const Step&) = default;
  };

  // `center` must outlive the model.
  PersonSheetModel(std::filesystem::path url, PeopleCenter& center);
  static std::shared_ptr<PersonSheetModel> make(std::filesystem::path url, PeopleCenter& center);
  // A filled sheet for the screen renderer over the sample controller (which it keeps).
  static std::shared_ptr<PersonSheetModel> sample(const std::string& name, Step step);

  // Why an item cannot be shared, checked before the sheet shows: outside the drive or the
  // drive's folder itself, in Shared with Me or below, or nobody signed in.
  static std::optional<std::string> openProblem(const std::filesystem::path& item,
                                                const std::filesystem::path& mountPoint,
                                                bool signedIn);

  const std::filesystem::path url;
  const std::string name;
  bool isFolder = false;

  std::string email;
  Step step;
  std::optional<std::string> problem;
  bool sharing = false;
  bool copied = false;
  bool visible = false;
  std::string sharedWith;

  // At most four known people, in the controller's order.
  std::vector<drive::Person> suggestions() const;
  std::string sharedWithName() const;
  bool canShare() const;
  bool alwaysAsk() const;
  PeopleCenter& center() const { return center_; }

  // The Share button and Return in the field.
  void submit();
  // Puts the code as shown (groups of four) on the clipboard through `copy`.
  void copyCode(const std::string& code, const std::function<void(const std::string&)>& copy);

  // Told after each change the model made itself (a share that ended).
  std::function<void()> changed;

 private:
  void share(const std::string& address);

  PeopleCenter& center_;
  std::shared_ptr<PeopleCenter> keptSample_;
};

}  // namespace brevanto
