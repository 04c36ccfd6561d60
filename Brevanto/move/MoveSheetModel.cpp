/*
 * Turns a move record, with an optional waiting line and time-left text, into everything the sheet
 * shows. The main moveSheetView asks the text functions for one string each and picks the buttons,
 * and its overload for a centre only supplies the arguments. Control flows back through
 * pressMoveSheetButton, which turns the chosen action into calls on the centre. Nothing is kept
 * between calls, so a view is a snapshot and must be built again after a change. A missing record
 * is a normal input all the way through.
 */
#include "Brevanto/move/MoveSheetModel.h"

#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "Brevanto/account/MoveRow.h"
#include "Brevanto/manager/AppHelpers.h"
#include "Brevanto/move/MoveCenter.h"

namespace brevanto {

using drive::DriveMoveRecord;
using Kind = DriveMoveRecord::Kind;
using Phase = DriveMoveRecord::Phase;

namespace {

bool running(const std::optional<DriveMoveRecord>& record) {
  return record && !record->paused && record->phase != Phase::done;
}

}  // namespace

std::string moveTitleText(const std::optional<DriveMoveRecord>& record) {
  if (!record) return "Moving your drive";
  const bool done = record->phase == Phase::done;
  switch (record->kind) {
    case Kind::toOwn:
      return done ? "Your drive is in your bucket" : "Moving your drive to your bucket";
    case Kind::toOtherBucket:
      return done ? "Your drive is in the new bucket" : "Moving your drive to the new bucket";
    case Kind::toManaged:
      return (done ? "Your drive is in " : "Moving your drive to ") + appDisplayName() + " Storage";
  }
  return "Moving your drive";
}

std::string moveCountsText(const std::optional<DriveMoveRecord>& record) {
  if (!record) return "";
  // Done is tested before the zero total, so a finished move of 0 bytes reads as moved and not as
  // still being counted.
  if (record->phase == Phase::done) return byteCountText(record->totalBytes) + " moved";
  if (record->totalBytes == 0) return "Counting what there is to move\u2026";
  return byteCountText(record->doneBytes) + " of " + byteCountText(record->totalBytes);
}

std::string moveStateText(const std::optional<DriveMoveRecord>& record,
                          const std::optional<std::string>& timeLeft, const std::string& locale) {
  if (!record || record->phase == Phase::done) return "";
  // Tested ahead of the phase, so a move paused while switching or removing says "Paused" and
  // nothing of its phase.
  if (record->paused) return "Paused";
  switch (record->phase) {
    case Phase::switching:
      return "Switching over";
    case Phase::removing:
      // An unknown number of old copies, or one below 1, gives the plain line, never "0 of 0".
      if (!record->toRemove || *record->toRemove < 1) return "Removing the old copies";
      // The removed count is capped at the total: 4300 removed with 4210 to remove is shown as
      // 4210 of 4210.
      return "Removing the old copies, " +
             groupedCount(std::min(record->removed, *record->toRemove), locale) + " of " +
             groupedCount(*record->toRemove, locale);
    case Phase::copying:
      return timeLeft.value_or("");
    case Phase::done:
      break;
  }
  return "";
}

std::string moveExplanationText(const std::optional<DriveMoveRecord>& record) {
  // This names the place the drive leaves, the opposite end from the title. Managed storage is the
  // source for toOwn and also the wording without a record.
  std::string from = appDisplayName() + " Storage";
  if (record && record->kind == Kind::toManaged) from = "your bucket";
  if (record && record->kind == Kind::toOtherBucket) from = "the old bucket";
  if (record && record->phase == Phase::done)
    return "Every piece was copied, checked, and only then removed from " + from + ".";
  return "Each piece is copied, checked, and only then removed from " + from +
         ". Your files stay usable while this runs. If this computer sleeps or goes offline, it "
         "carries on later.";
}

double moveBarFill(double fraction) {
  // NaN needs its own test: it compares false with everything, so it would pass the check for
  // negatives and come out of std::min unchanged. Otherwise -0.2 gives 0 and 1.3 gives 1.
  if (std::isnan(fraction) || fraction < 0) return 0;
  return std::min(fraction, 1.0);
}

int moveBarPercent(double fraction) {
  // Converting NaN to int is undefined, so it is caught before the cast. A fraction of 0.125 makes
  // 12.5 and is reported as 13.
  if (std::isnan(fraction)) return 0;
  return static_cast<int>(std::round(fraction * 100));
}

MoveSheetView moveSheetView(const std::optional<DriveMoveRecord>& record,
                            const std::optional<std::string>& waiting,
                            const std::optional<std::string>& timeLeft, const std::string& locale) {
  MoveSheetView view;
  view.title = moveTitleText(record);
  view.place = record ? placeName(record->to) : "";
  view.fraction = record ? record->fraction() : 0;
  view.counts = moveCountsText(record);
  view.state = moveStateText(record, timeLeft, locale);
  // A waiting text handed in for a paused or finished move is dropped here.
  if (running(record) && waiting) view.waitingLine = *waiting;
  // The added sentence names the Resume button, which the paused branch below puts on the sheet
  // under this same condition.
  if (record && record->paused && record->phase != Phase::done && record->problem)
    view.problemLine = *record->problem + " Press Resume to try again.";
  view.explanation = moveExplanationText(record);
  // No record is treated like a finished move, since there is nothing to pause or hide. In each
  // set the blue button stands last.
  if (!record || record->phase == Phase::done)
    view.buttons = {{"Done", true, MoveSheetAction::done}};
  else if (record->paused)
    view.buttons = {{"Resume", false, MoveSheetAction::resume},
                    {"Hide", true, MoveSheetAction::hide}};
  else
    view.buttons = {{"Pause", false, MoveSheetAction::pause}, {"Hide", true, MoveSheetAction::hide}};
  return view;
}

MoveSheetView moveSheetView(const MoveCenter& center, const std::string& locale) {
  return moveSheetView(center.record(), center.waiting(), center.timeLeft(), locale);
}

void pressMoveSheetButton(MoveCenter& center, MoveSheetAction action) {
  switch (action) {
    case MoveSheetAction::done:
      // Closed before it is cleared: without a record the title falls back to "Moving your drive",
      // which a sheet still open could show after a finished move.
      center.setSheetShown(false);
      center.dismiss();
      break;
    case MoveSheetAction::pause:
      center.pause();
      break;
    case MoveSheetAction::resume:
      center.resume();
      break;
    case MoveSheetAction::hide:
      center.setSheetShown(false);
      break;
  }
}

}  // namespace brevanto
