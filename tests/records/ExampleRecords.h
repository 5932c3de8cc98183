#pragma once

#include <ombrex/Records/VideoPreviewMaster.h>

namespace recordstest {

// The master of the worked example: every field set, as the example's texts give them.
protocol::VideoPreviewMaster exampleMaster();

}  // namespace recordstest
