#pragma once

#include <ombrex/Records/VideoPreviewMaster.h>

namespace recordstest {

// The master of the worked example: every field set, as the example's texts give them.
protocol::VideoPreviewMaster exampleMaster();

// A master whose every field holds a value that no other field holds, that differs from a new
// record's and from any value the JSON cases write.
protocol::VideoPreviewMaster distinctMaster();

}  // namespace recordstest
