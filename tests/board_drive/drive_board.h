// The fixture of the drive's board tests: the rig (drive_rig.h) with each
// step asserted.
#pragma once
#include <gtest/gtest.h>

#include <functional>

#include "tests/board_drive/drive_rig.h"

namespace board_drive {

class DriveBoard : public ::testing::Test, protected DriveRig {
 protected:
  using DriveRig::Run;
  void Boot(const std::function<void()>& overrides = {}) { ASSERT_TRUE(DriveRig::Boot(overrides)); }
  void Enable() { ASSERT_TRUE(DriveRig::Enable()); }
  void Disable() { ASSERT_TRUE(DriveRig::Disable()); }
};

}  // namespace board_drive
