// What the sign-in window reads of its model and the operations it starts: the narrow seam
// between the QML pages and SignInModel, so a test can stand a recording fake in its place.
// Confined to the main thread.
#pragma once

#include <optional>
#include <string>

#include "Brevanto/account/SignInModel.h"

namespace brevanto {

struct SignInFields {
  SignInModel::Step step = SignInModel::Step::signIn;
  std::string email;
  std::string code;
  std::string name;
  bool working = false;
  bool accepted = false;
  int misses = 0;
  std::optional<std::string> problem;
  std::optional<std::string> notice;
  std::string signedInLine;
  // A Google sign-in waits for the browser's answer; the page offers Cancel.
  bool waitingForGoogle = false;
};

class SignInPort {
 public:
  virtual ~SignInPort() = default;
  virtual SignInFields fields() const = 0;
  virtual void setEmail(const std::string& text) = 0;
  virtual void setName(const std::string& text) = 0;
  virtual void sendCode(bool resend) = 0;
  // The setter of the code field, with the text as typed or pasted.
  virtual void setCode(const std::string& typed) = 0;
  virtual void saveName() = 0;
  virtual void backToEmail() = 0;
  virtual void signInWithGoogle() = 0;
  // Ends a Google sign-in that waits for the browser, as a cancellation.
  virtual void cancelGoogle() = 0;
};

// The live port over the app's sign-in model. The model tells of a Google sign-in that ends
// later through its `changed` hook; its creator then calls the adapter's refresh().
class SignInModelPort : public SignInPort {
 public:
  explicit SignInModelPort(SignInModel& model) : model_(model) {}

  bool offersGoogle() const { return model_.googleOffered(); }

  SignInFields fields() const override;
  void setEmail(const std::string& text) override { model_.email = text; }
  void setName(const std::string& text) override { model_.name = text; }
  void sendCode(bool resend) override { model_.sendCode(resend); }
  void setCode(const std::string& typed) override { model_.enterCode(typed); }
  void saveName() override { model_.saveName(); }
  void backToEmail() override { model_.changeEmail(); }
  void signInWithGoogle() override { model_.signInWithGoogle(); }
  void cancelGoogle() override { model_.cancelGoogle(); }

 private:
  SignInModel& model_;
};

// A design-time model: fixed fields, and operations that do nothing (the renderer's samples).
class SampleSignInPort : public SignInPort {
 public:
  explicit SampleSignInPort(SignInFields fields) : fields_(std::move(fields)) {}
  SignInFields fields() const override { return fields_; }
  void setEmail(const std::string&) override {}
  void setName(const std::string&) override {}
  void sendCode(bool) override {}
  void setCode(const std::string&) override {}
  void saveName() override {}
  void backToEmail() override {}
  void signInWithGoogle() override {}
  void cancelGoogle() override {}

 private:
  SignInFields fields_;
};

}  // namespace brevanto
