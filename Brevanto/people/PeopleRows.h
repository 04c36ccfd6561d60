// What the Shared section's rows (the sharing views) read of the people controller and the
// answers they give: received shares, locked shares, file requests people made and the
// progress of sending into them, pairing asks waiting for a code, pending codes and people.
// The sharing views hold this seam, so their tests stand a recording fake in its place; the
// app gives CenterPeopleRows over its people controller (or over its sample for pictures).
// Main thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Brevanto/people/PeopleCenter.h"

namespace brevanto {

class PeopleRows {
 public:
  struct Lists {
    std::vector<drive::Person> people;
    std::vector<drive::PendingCode> pending;
    std::vector<drive::IncomingShare> incoming;
    std::vector<drive::LockedShare> locked;
    std::vector<drive::IncomingAsk> waiting;
    std::vector<drive::IncomingRequest> asked;
    std::map<std::string, PeopleCenter::Sending> sending;
    bool alwaysAsk = false;
  };

  virtual ~PeopleRows() = default;
  virtual Lists lists() const = 0;
  // Called after every change of the lists.
  virtual void watch(std::function<void()> changed) = 0;

  virtual std::string displayName(const std::string& email) const = 0;
  virtual std::optional<std::string> pendingCode(const std::string& email) const = 0;
  virtual bool pendingDeclined(const std::string& email) const = 0;

  // Answers to what people sent.
  virtual void enter(const std::string& code, const drive::IncomingAsk& ask,
                     PeopleCenter::Done done) = 0;
  virtual void decline(const drive::IncomingAsk& ask) = 0;
  virtual void unlock(const drive::LockedShare& share, const std::string& code,
                      PeopleCenter::Done done) = 0;
  virtual void removeIncoming(const drive::IncomingShare& share) = 0;
  virtual void reveal(const drive::IncomingShare& share) = 0;
  virtual void open(const drive::IncomingShare& share) = 0;
  // Files into a request a person made.
  virtual void send(const std::vector<std::filesystem::path>& urls,
                    const drive::IncomingRequest& request) = 0;
  virtual void stopSending(const drive::IncomingRequest& request) = 0;
  virtual void clearSending(const drive::IncomingRequest& request) = 0;
  virtual void removeRequest(const drive::IncomingRequest& request) = 0;
  // What the user set up with people.
  virtual void stop(const std::string& link) = 0;
  virtual void forget(const drive::Person& person) = 0;
  virtual void ask(const std::string& email, const std::string& name,
                   std::optional<std::string> note, int days, PeopleCenter::Answer answer) = 0;
  // "Share with a Person…": the person panel, after choosing an item of the drive.
  virtual void shareWithPerson() = 0;
};

// The rows over a people controller, live or sample.
class CenterPeopleRows final : public PeopleRows {
 public:
  // `center` must outlive the rows; `choose` opens the person panel's chooser (may be empty).
  CenterPeopleRows(PeopleCenter& center, std::function<void()> choose)
      : center_(center), choose_(std::move(choose)) {}

  Lists lists() const override {
    const PeopleCenter& c = center_;
    return {c.people, c.pending, c.incoming, c.locked, c.waiting, c.asked, c.sending, c.alwaysAsk};
  }
  void watch(std::function<void()> changed) override { center_.watch(std::move(changed)); }
  std::string displayName(const std::string& email) const override {
    return center_.displayName(email);
  }
  std::optional<std::string> pendingCode(const std::string& email) const override {
    return center_.pendingCode(email);
  }
  bool pendingDeclined(const std::string& email) const override {
    return center_.pendingDeclined(email);
  }
  void enter(const std::string& code, const drive::IncomingAsk& ask,
             PeopleCenter::Done done) override {
    center_.enter(code, ask, std::move(done));
  }
  void decline(const drive::IncomingAsk& ask) override { center_.decline(ask); }
  void unlock(const drive::LockedShare& share, const std::string& code,
              PeopleCenter::Done done) override {
    center_.unlock(share, code, std::move(done));
  }
  void removeIncoming(const drive::IncomingShare& share) override { center_.removeIncoming(share); }
  void reveal(const drive::IncomingShare& share) override { center_.reveal(share); }
  void open(const drive::IncomingShare& share) override { center_.open(share); }
  void send(const std::vector<std::filesystem::path>& urls,
            const drive::IncomingRequest& request) override {
    center_.send(urls, request);
  }
  void stopSending(const drive::IncomingRequest& request) override { center_.stopSending(request); }
  void clearSending(const drive::IncomingRequest& request) override {
    center_.clearSending(request);
  }
  void removeRequest(const drive::IncomingRequest& request) override {
    center_.removeRequest(request);
  }
  void stop(const std::string& link) override { center_.stop(link); }
  void forget(const drive::Person& person) override { center_.forget(person); }
  void ask(const std::string& email, const std::string& name, std::optional<std::string> note,
           int days, PeopleCenter::Answer answer) override {
    center_.ask(email, name, std::move(note), days, std::move(answer));
  }
  void shareWithPerson() override {
    if (choose_) choose_();
  }

 private:
  PeopleCenter& center_;
  std::function<void()> choose_;
};

}  // namespace brevanto
