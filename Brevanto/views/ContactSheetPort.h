// What the contact-address sheet reads of its model and the actions it starts: the seam
// between the QML sheet and ContactSheetModel, so a test can stand a recording fake in its
// place. Confined to the main thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace brevanto {

class ContactSheetModel;

struct ContactSheetFields {
  bool sent = false;
  std::string email;
  std::string code;
  bool working = false;
  std::optional<std::string> problem;
  int misses = 0;
  bool focused = false;
  bool hasAddress = false;
  bool sendEnabled = false;
  bool confirmEnabled = false;
  std::string sendTitle = "Send Code";
  std::string confirmTitle = "Confirm";
  std::string codePageLine;
};

class ContactSheetPort {
 public:
  virtual ~ContactSheetPort() = default;
  virtual ContactSheetFields fields() const = 0;
  virtual void setEmail(const std::string& text) = 0;
  virtual void send() = 0;
  virtual void typeCode(const std::string& typed) = 0;
  virtual void confirm() = 0;
  virtual void remove() = 0;
  virtual void back() = 0;
  virtual void focus() = 0;
  // "Cancel": the owner's closing of the sheet.
  virtual void cancel() = 0;
};

// The live port over the sheet's model; `done` is the same closing the model runs itself.
class ContactSheetModelPort : public ContactSheetPort {
 public:
  ContactSheetModelPort(ContactSheetModel& model, std::function<void()> done)
      : model_(model), done_(std::move(done)) {}

  ContactSheetFields fields() const override;
  void setEmail(const std::string& text) override;
  void send() override;
  void typeCode(const std::string& typed) override;
  void confirm() override;
  void remove() override;
  void back() override;
  void focus() override;
  void cancel() override {
    if (done_) done_();
  }

 private:
  ContactSheetModel& model_;
  std::function<void()> done_;
};

// Fixed fields and no actions: the renderer's samples.
class SampleContactSheetPort : public ContactSheetPort {
 public:
  explicit SampleContactSheetPort(ContactSheetFields fields) : fields_(std::move(fields)) {}
  ContactSheetFields fields() const override { return fields_; }
  void setEmail(const std::string&) override {}
  void send() override {}
  void typeCode(const std::string&) override {}
  void confirm() override {}
  void remove() override {}
  void back() override {}
  void focus() override {}
  void cancel() override {}

 private:
  ContactSheetFields fields_;
};

}  // namespace brevanto
