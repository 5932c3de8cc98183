#pragma once

/// @file
/// Everything a client of ombrex uses: the registry of previews, the report manager, the
/// singleton through which both are reached, the records they report, and the version.
#include <ombrex/Foundation/Singleton.h>
#include <ombrex/PreviewTracking/OmbrexInfoManager.h>
#include <ombrex/PreviewTracking/TrackedStream.h>
#include <ombrex/Records/IChart.h>
#include <ombrex/Records/JSONStruct.h>
#include <ombrex/Records/SystemInfo.h>
#include <ombrex/Records/VideoPreviewMaster.h>
#include <ombrex/Records/VideoPreviewSub.h>
#include <ombrex/ReportManager/DCLogTableType.h>
#include <ombrex/ReportManager/HTTPMethod.h>
#include <ombrex/ReportManager/ReportManager.h>
#include <ombrex/version.h>
