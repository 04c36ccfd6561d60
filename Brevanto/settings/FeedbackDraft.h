// The app's one feedback message: its kind, its text as typed and where it stands. The tray's
// panel and the settings window's feedback tab show the same draft, so a message begun in one
// place goes on in the other; nothing of it is stored. Sending goes through the account
// centre as the signed-in account. Main thread only.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace brevanto {
class AccountCenter;
}

namespace brevanto::settings {

class FeedbackDraft {
 public:
  enum class Kind { idea, problem, other };
  enum class Stage { writing, sending, sent, failed };
  struct Phase {
    Stage stage = Stage::writing;
    std::string message;  // for failed
    friend bool operator==(const Phase&, const Phase&) = default;
  };
  static constexpr std::size_t limit = 5000;

  // What the draft needs of the account centre; tests give their own.
  struct Center {
    std::function<bool()> isSignedIn;
    // The address the views name: the contact address when there is one, else the sign-in
    // address; none when signed out.
    std::function<std::optional<std::string>()> email;
    std::function<void(const std::string& kind, const std::string& text,
                       std::function<void(const std::exception_ptr&)> done)>
        sendFeedback;
  };
  static Center centerOf(AccountCenter& center);

  // The app's one draft, made on first use.
  static FeedbackDraft& shared();

  void setCenter(Center center) { center_ = std::move(center); }
  void setSupportAddress(std::string address) { support_ = std::move(address); }
  const std::string& supportAddress() const { return support_; }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  const Phase& phase() const { return phase_; }
  void setKind(Kind kind);
  void setText(std::string text);
  // "Done" and "Write Another".
  void startAnother();

  bool canSend() const;
  void send();

  std::optional<std::string> email() const;

  static const std::vector<Kind>& kinds();
  static std::string raw(Kind kind);
  static std::optional<Kind> fromRaw(const std::string& raw);
  static std::string title(Kind kind);
  // User-perceived characters.
  static std::size_t graphemes(const std::string& text);
  static std::string trimmed(const std::string& text);
  static constexpr const char* noConnection =
      "No connection. What you wrote is kept here: send it again when you are back online.";

  // Each view listens while it is shown; the returned number takes the listener away.
  int listen(std::function<void()> changed);
  void unlisten(int id);

 private:
  void tell();

  Center center_;
  std::string support_ = "support@brevanto.app";
  Kind kind_ = Kind::idea;
  std::string text_;
  Phase phase_;
  std::vector<std::pair<int, std::function<void()>>> listeners_;
  int nextListener_ = 0;
};

// The note under the editor.
std::string feedbackNote(const std::optional<std::string>& email, const std::string& support,
                         const std::string& appName, const std::string& appVersion,
                         const std::string& systemVersion);

}  // namespace brevanto::settings
