/*
 * Carries chunks from the reads that brought them in to one sending thread, and discards those a
 * change has overtaken. The stamp an offer carries is compared twice under the mutex: when it is
 * queued and again when run() takes it out. Openings for writing, closings and other changes
 * advance the stamp; openings and other changes also wait for a send in progress. One condition
 * variable signals both new work and the end of a send, so each waiter tests its own condition.
 */
#include "FileSystemExtension/PageFill.h"

#include <algorithm>

namespace mountelle {

PageFill::~PageFill() { stop(); }

void PageFill::start(Send send) {
  std::lock_guard<std::mutex> held(mutex_);
  if (running_ || stopping_) return;
  send_ = std::move(send);
  running_ = true;
  thread_ = std::thread([this] { run(); });
}

void PageFill::stop() {
  {
    std::lock_guard<std::mutex> held(mutex_);
    stopping_ = true;
    queued_.clear();
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::uint64_t PageFill::stamp(ItemID id) {
  std::lock_guard<std::mutex> held(mutex_);
  return slotOf(id).stamp;
}

bool PageFill::isUnderWay(const Offer& offer) const {
  if (sending_ == std::make_pair(offer.id, offer.offset)) return true;
  return std::any_of(queued_.begin(), queued_.end(), [&](const Offer& waiting) {
    return waiting.id == offer.id && waiting.offset == offer.offset;
  });
}

void PageFill::offer(Offer offer) {
  if (!offer.bytes || offer.size == 0) return;
  {
    std::lock_guard<std::mutex> held(mutex_);
    if (!running_ || stopping_ || queued_.size() >= kQueued) return;
    const Slot& slot = slotOf(offer.id);
    if (slot.stamp != offer.stamp || slot.writers > 0 || isUnderWay(offer)) return;
    queued_.push_back(std::move(offer));
  }
  changed_.notify_all();
}

void PageFill::fence(std::unique_lock<std::mutex>& held, Slot& slot) {
  // The stamp moves before the wait, because waiting releases the mutex: a queued offer with the
  // old stamp then fails the comparison in run() instead of being sent.
  slot.stamp += 1;
  changed_.wait(held, [&] { return !slot.sending; });
}

void PageFill::openedForWriting(ItemID id) {
  std::unique_lock<std::mutex> held(mutex_);
  Slot& slot = slotOf(id);
  slot.writers += 1;
  fence(held, slot);
}

void PageFill::closedForWriting(ItemID id) {
  std::unique_lock<std::mutex> held(mutex_);
  Slot& slot = slotOf(id);
  if (slot.writers > 0) slot.writers -= 1;
  // A read that began while the file was open may have seen bytes written after it.
  slot.stamp += 1;
}

void PageFill::changing(ItemID id) {
  std::unique_lock<std::mutex> held(mutex_);
  fence(held, slotOf(id));
}

std::size_t PageFill::sent() const {
  std::lock_guard<std::mutex> held(mutex_);
  return sent_;
}

void PageFill::run() {
  std::unique_lock<std::mutex> held(mutex_);
  for (;;) {
    changed_.wait(held, [&] { return stopping_ || !queued_.empty(); });
    if (stopping_) return;
    Offer offer = std::move(queued_.front());
    queued_.pop_front();
    Slot& slot = slotOf(offer.id);
    if (slot.stamp != offer.stamp || slot.writers > 0) continue;  // changed since the read
    // Set before the mutex is released, so that a fence() arriving during the send sees it and
    // waits. The reference outlives the unlock because slots_ is a fixed array.
    slot.sending = true;
    sending_ = std::make_pair(offer.id, offer.offset);
    held.unlock();
    try {
      send_(offer.id, offer.offset, offer.bytes->data(), offer.size);
    } catch (...) {
      // A fill is only a help: the reads ask again.
    }
    offer.bytes.reset();
    held.lock();
    slot.sending = false;
    sending_.reset();
    ++sent_;
    changed_.notify_all();
  }
}

}  // namespace mountelle
