#pragma once

#include <cstdint>

namespace ombrex {

/// The statistics table a report is for; travels as a 32-bit integer.
enum DCLogTableType : int32_t {
    DCLogHardRes = 0,
    DCLogResInfo = 1,
    DCLogFuncInfo = 2,
    DCLogVideoPreviewMaster = 3,
    DCLogVideoPreviewSub = 4,
};

}  // namespace ombrex
