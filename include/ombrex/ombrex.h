#pragma once

// Everything a client of ombrex uses: the registry of previews, the report manager, the
// singleton through which both are reached, and the records they report.
#include "Foundation/Singleton.h"
#include "PreviewTracking/OmbrexInfoManager.h"
#include "PreviewTracking/TrackedStream.h"
#include "Records/DclogRsp.h"
#include "Records/IChart.h"
#include "Records/JSONStruct.h"
#include "Records/SystemInfo.h"
#include "Records/VideoPreviewMaster.h"
#include "Records/VideoPreviewSub.h"
#include "ReportManager/DCLogTableType.h"
#include "ReportManager/HttpMethod.h"
#include "ReportManager/ReportManager.h"
