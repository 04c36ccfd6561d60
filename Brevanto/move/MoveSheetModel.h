// What the move sheet shows of the move centre: its texts, the progress bar, the lines under
// the bytes and its buttons, and what each button does. Pure functions over the centre's
// published state; the view only lays them out. Main thread for the actions.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "DriveCore/move/DriveMoveRecord.h"

namespace brevanto {

class MoveCenter;

std::string moveTitleText(const std::optional<drive::DriveMoveRecord>& record);
std::string moveCountsText(const std::optional<drive::DriveMoveRecord>& record);
// `locale`: an ICU locale id for the grouped counts; empty is the user's.
std::string moveStateText(const std::optional<drive::DriveMoveRecord>& record,
                          const std::optional<std::string>& timeLeft,
                          const std::string& locale = {});
std::string moveExplanationText(const std::optional<drive::DriveMoveRecord>& record);

// The bar's fill: the fraction held to 0 ... 1 (not a number gives 0); and its accessible
// value, the per cent rounded half away from zero.
double moveBarFill(double fraction);
int moveBarPercent(double fraction);

enum class MoveSheetAction { done, pause, resume, hide };

struct MoveSheetButton {
  std::string title;
  bool blue = false;  // the prominent kind; else quiet
  MoveSheetAction action;
  friend bool operator==(const MoveSheetButton&, const MoveSheetButton&) = default;
};

struct MoveSheetView {
  std::string title;
  std::string place;  // where the drive goes; empty without a record
  double fraction = 0;
  std::string counts;
  std::string state;
  std::optional<std::string> waitingLine;  // only while running
  std::optional<std::string> problemLine;  // only while paused before done
  std::string explanation;
  std::vector<MoveSheetButton> buttons;  // in order; the last one answers Return
};

MoveSheetView moveSheetView(const std::optional<drive::DriveMoveRecord>& record,
                            const std::optional<std::string>& waiting,
                            const std::optional<std::string>& timeLeft,
                            const std::string& locale = {});
MoveSheetView moveSheetView(const MoveCenter& center, const std::string& locale = {});

// A button of the sheet as it was drawn: Done closes and then clears a finished move; Hide
// only closes.
void pressMoveSheetButton(MoveCenter& center, MoveSheetAction action);

}  // namespace brevanto
