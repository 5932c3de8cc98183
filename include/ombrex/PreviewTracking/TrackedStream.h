#pragma once

#include <memory>

#include <ombrex/Foundation/Export.h>
#include <ombrex/Records/VideoPreviewMaster.h>
#include <ombrex/Records/VideoPreviewSub.h>

namespace ombrex {

/// A tracked preview (master). Shared between the registry and the client; whoever releases the
/// last reference reports the record (table "6917_video_preview_master"), exactly once. A report
/// that fails or throws is logged and dropped. `record` is never null and never replaced.
struct OMBREX_API struTackStreamMaster {
    struTackStreamMaster();
    ~struTackStreamMaster();
    struTackStreamMaster(const struTackStreamMaster&) = delete;
    struTackStreamMaster& operator=(const struTackStreamMaster&) = delete;

    std::shared_ptr<protocol::VideoPreviewMaster> record;
};

/// A tracked stream attempt (sub) of a preview; reported like a master when its last reference
/// goes (table "6917_video_preview_sub").
struct OMBREX_API struTackStreamSub {
    struTackStreamSub();
    ~struTackStreamSub();
    struTackStreamSub(const struTackStreamSub&) = delete;
    struTackStreamSub& operator=(const struTackStreamSub&) = delete;

    std::shared_ptr<protocol::VideoPreviewSub> record;
};

}  // namespace ombrex
