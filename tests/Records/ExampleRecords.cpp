/*
 * Fills two VideoPreviewMaster records with fixed values for tests to compare against; they are
 * returned by value, so a test can change its own.
 */
#include "tests/Records/ExampleRecords.h"

namespace recordstest {

using protocol::VideoPreviewMaster;

VideoPreviewMaster exampleMaster() {
    VideoPreviewMaster m;
    m.clientType = 82;
    m.clnver = "1.0.0.1";
    m.sn = "ABC123";
    m.cn = 1;
    m.start_t = "1568968215123";
    m.data_t = "1568968215500";
    m.display_t = "1568968215800";
    m.r = 0;
    m.v1 = 3;
    m.pw = "liveTotal:2, quentaLive:1, cycle:5";
    m.stop_t = "1568968300000";
    m.via = 20;
    m.uuid = "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D";
    m.repr = 0;
    m.playtype = 1;
    return m;
}

VideoPreviewMaster distinctMaster() {
    // Numbers run from 11 to 17 and each text names its field, so a value that was left over or
    // landed in the wrong field can be recognized.
    VideoPreviewMaster m;
    m.clientType = 11;
    m.clnver = "old-clnver";
    m.sn = "old-sn";
    m.cn = 12;
    m.start_t = "old-start";
    m.data_t = "old-data";
    m.display_t = "old-display";
    m.r = 13;
    m.v1 = 14;
    m.pw = "old-pw";
    m.stop_t = "old-stop";
    m.via = 15;
    m.uuid = "old-uuid";
    m.repr = 16;
    m.playtype = 17;
    return m;
}

}  // namespace recordstest
