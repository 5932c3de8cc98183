// The C interface over the registry: its error codes (null texts, null and released handles,
// small buffers), the texts it copies out, NUL bytes in keys, serials and SDK identifiers, the
// callback slot it shares with the C++ interface, and exceptions turned into codes.

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/thread/exceptions.hpp>

#include <ombrex/ombrex_c.h>
#include "tests/PreviewTracking/TrackingFixture.h"
#include "tests/support/QueryDecoding.h"
#include "tests/support/RecordingTransport.h"
#include "tests/support/ReportAddress.h"

namespace ombrex {
namespace test {
namespace {

using CInterfaceTest = TrackingTest;

const char* const kMasterTable = "6917_video_preview_master";
const char* const kSubTable = "6917_video_preview_sub";

ombrex_status openMaster(const std::string& k, ombrex_master** master = nullptr) {
    return ombrex_add_master(k.data(), k.size(), 1, master);
}

std::string masterUuid(const ombrex_master* master) {
    char text[64];
    size_t length = 0;
    EXPECT_EQ(ombrex_master_uuid(master, text, sizeof text, &length), OMBREX_OK);
    return std::string(text, length);
}

std::string subSdkuuid(const ombrex_sub* sub) {
    char text[128];
    size_t length = 0;
    EXPECT_EQ(ombrex_sub_sdkuuid(sub, text, sizeof text, &length), OMBREX_OK);
    return std::string(text, length);
}

// A value as the service decodes it.
std::string decoded(const std::string& sent) {
    const auto pairs = decodeQuery("v=" + sent);
    return pairs && pairs->size() == 1 ? (*pairs)[0].second : "<not decodable: " + sent + ">";
}

// One bad call: its code, and that it left the registry and the service alone.
struct BadCall {
    const char* what;
    std::function<ombrex_status(const std::string& key)> call;
    ombrex_status expected;
};

TEST_F(CInterfaceTest, BadArgumentsGiveTheirCodeAndChangeNothing) {
    const std::string k = key();
    ombrex_master* held = nullptr;
    ASSERT_EQ(openMaster(k, &held), OMBREX_OK);
    ASSERT_NE(held, nullptr);
    ombrex_master* released = held;
    ASSERT_EQ(ombrex_find_master(k.data(), k.size(), &released), OMBREX_OK);
    ASSERT_EQ(ombrex_master_release(&released), OMBREX_OK);
    EXPECT_EQ(released, nullptr);
    ombrex_sub* noSub = nullptr;
    char small[4] = "abc";
    size_t length = 0;
    int32_t seq = 0;

    const std::vector<BadCall> cases = {
        {"add_master: null key with a length",
         [](const std::string&) { return ombrex_add_master(nullptr, 3, 1, nullptr); },
         OMBREX_ERROR_NULL_TEXT},
        {"find_master: null key with a length",
         [&](const std::string&) { return ombrex_find_master(nullptr, 3, &released); },
         OMBREX_ERROR_NULL_TEXT},
        {"find_master: no result pointer",
         [](const std::string& k) { return ombrex_find_master(k.data(), k.size(), nullptr); },
         OMBREX_ERROR_NULL_ARGUMENT},
        {"add_sub: null SDK identifier with a length",
         [](const std::string& k) {
             return ombrex_add_sub(k.data(), k.size(), nullptr, 8, 5, 0, nullptr);
         },
         OMBREX_ERROR_NULL_TEXT},
        {"add_sub: null key with a length",
         [](const std::string&) { return ombrex_add_sub(nullptr, 1, "sdk", 3, 5, 0, nullptr); },
         OMBREX_ERROR_NULL_TEXT},
        {"update_base: null serial with a length",
         [](const std::string& k) {
             return ombrex_update_base(k.data(), k.size(), nullptr, 5, 1, 1);
         },
         OMBREX_ERROR_NULL_TEXT},
        {"update_data_t: null key with a length",
         [](const std::string&) { return ombrex_update_data_t(nullptr, 2); },
         OMBREX_ERROR_NULL_TEXT},
        {"update_display_t: null key with a length",
         [](const std::string&) { return ombrex_update_display_t(nullptr, 2); },
         OMBREX_ERROR_NULL_TEXT},
        {"update_r: null key with a length",
         [](const std::string&) { return ombrex_update_r(nullptr, 2, 4); }, OMBREX_ERROR_NULL_TEXT},
        {"update_flow: null key with a length",
         [](const std::string&) { return ombrex_update_flow(nullptr, 2, 4); },
         OMBREX_ERROR_NULL_TEXT},
        {"add_repr_device: null serial with a length",
         [](const std::string&) { return ombrex_add_repr_device(nullptr, 2, 1); },
         OMBREX_ERROR_NULL_TEXT},
        {"exist_and_del_repr: null serial with a length",
         [](const std::string&) { return ombrex_exist_and_del_repr(nullptr, 2, 1, nullptr); },
         OMBREX_ERROR_NULL_TEXT},
        {"report_master: null key with a length",
         [](const std::string&) { return ombrex_report_master(nullptr, 2); },
         OMBREX_ERROR_NULL_TEXT},
        {"report_manager_init: null address with a length",
         [](const std::string&) { return ombrex_report_manager_init(nullptr, 9); },
         OMBREX_ERROR_NULL_TEXT},
        {"master_uuid: null handle",
         [&](const std::string&) { return ombrex_master_uuid(nullptr, small, 4, &length); },
         OMBREX_ERROR_NULL_HANDLE},
        {"master_uuid: a released handle's variable",
         [&](const std::string&) { return ombrex_master_uuid(released, small, 4, &length); },
         OMBREX_ERROR_NULL_HANDLE},
        {"master_uuid: no length pointer",
         [&](const std::string&) { return ombrex_master_uuid(held, small, 4, nullptr); },
         OMBREX_ERROR_NULL_ARGUMENT},
        {"sub_seq: null handle", [&](const std::string&) { return ombrex_sub_seq(noSub, &seq); },
         OMBREX_ERROR_NULL_HANDLE},
        {"sub_uuid: null handle",
         [&](const std::string&) { return ombrex_sub_uuid(noSub, small, 4, &length); },
         OMBREX_ERROR_NULL_HANDLE},
        {"sub_sdkuuid: null handle",
         [&](const std::string&) { return ombrex_sub_sdkuuid(noSub, small, 4, &length); },
         OMBREX_ERROR_NULL_HANDLE},
        {"master_release: released twice through its variable",
         [&](const std::string&) { return ombrex_master_release(&released); },
         OMBREX_ERROR_NULL_HANDLE},
        {"master_release: null pointer to the handle",
         [](const std::string&) { return ombrex_master_release(nullptr); },
         OMBREX_ERROR_NULL_HANDLE},
        {"sub_release: null handle", [&](const std::string&) { return ombrex_sub_release(&noSub); },
         OMBREX_ERROR_NULL_HANDLE},
    };
    ombrex_update_base(k.data(), k.size(), "CAM-A1-000123", 13, 3, 1);
    const std::string uuid = masterUuid(held);
    for (const BadCall& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(k), c.expected);
        EXPECT_EQ(RecordingTransport::count(), 0u);
        EXPECT_STREQ(small, "abc");  // no result written
        EXPECT_EQ(masterUuid(held), uuid);
    }
    // Nothing was filed by the failed calls: the key's first attempt is still "seq" 0, the
    // preview's serial is the first one, and it still closes and reports once.
    ombrex_sub* sub = nullptr;
    ASSERT_EQ(ombrex_add_sub(k.data(), k.size(), "sdk-1", 5, 5, 0, &sub), OMBREX_OK);
    ASSERT_EQ(ombrex_sub_seq(sub, &seq), OMBREX_OK);
    EXPECT_EQ(seq, 0);
    ASSERT_EQ(ombrex_sub_release(&sub), OMBREX_OK);
    ASSERT_EQ(ombrex_report_master(k.data(), k.size()), OMBREX_OK);
    EXPECT_EQ(RecordingTransport::count(), 1u);  // the sub; the handle holds the master
    ASSERT_EQ(ombrex_master_release(&held), OMBREX_OK);
    const auto masters = reportsOfTable(RecordingTransport::addresses(), kMasterTable);
    ASSERT_EQ(masters.size(), 1u);
    EXPECT_EQ(masters[0].value("sn"), "CAM-A1-000123");
    EXPECT_EQ(masters[0].value("uuid"), uuid);
}

TEST_F(CInterfaceTest, TextsAreCopiedWithTheirLengthOrOnlyMeasured) {
    const std::string k = key();
    ombrex_master* master = nullptr;
    ASSERT_EQ(openMaster(k, &master), OMBREX_OK);
    size_t length = 99;
    EXPECT_EQ(ombrex_master_uuid(master, nullptr, 0, &length), OMBREX_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 0u);  // no uuid before the device is known
    ASSERT_EQ(ombrex_update_base(k.data(), k.size(), "CAM-A1-000123", 13, 1, 0), OMBREX_OK);

    char exact[36];
    std::memset(exact, 'x', sizeof exact);
    EXPECT_EQ(ombrex_master_uuid(master, exact, sizeof exact, &length),
              OMBREX_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 36u);
    EXPECT_EQ(std::string(exact, sizeof exact), std::string(36, 'x'));  // untouched
    char room[37];
    EXPECT_EQ(ombrex_master_uuid(master, room, sizeof room, &length), OMBREX_OK);
    EXPECT_EQ(length, 36u);
    EXPECT_EQ(room[36], '\0');
    EXPECT_EQ(std::strlen(room), 36u);

    char text[128];
    std::vector<std::string> texts;
    for (int32_t code = OMBREX_OK; code <= OMBREX_ERROR_INTERNAL; ++code) {
        ASSERT_EQ(ombrex_status_text(code, text, sizeof text, &length), OMBREX_OK) << code;
        EXPECT_GT(length, 0u);
        texts.emplace_back(text, length);
    }
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(std::unique(texts.begin(), texts.end()), texts.end()) << "two codes, one text";
    EXPECT_EQ(ombrex_status_text(1000, text, sizeof text, &length), OMBREX_ERROR_UNKNOWN_STATUS);
    EXPECT_EQ(std::string(text, length), "not a status code of ombrex");

    int32_t major = -1, minor = -1, patch = -1;
    ASSERT_EQ(ombrex_version(&major, &minor, &patch, text, sizeof text, &length), OMBREX_OK);
    EXPECT_EQ(major, OMBREX_VERSION_MAJOR);
    EXPECT_EQ(minor, OMBREX_VERSION_MINOR);
    EXPECT_EQ(patch, OMBREX_VERSION_PATCH);
    EXPECT_EQ(std::string(text, length), OMBREX_VERSION_STRING);
    EXPECT_EQ(ombrex_version(&major, nullptr, nullptr, nullptr, 0, nullptr), OMBREX_OK);
    ombrex_master_release(&master);
}

TEST_F(CInterfaceTest, NulBytesInKeysSerialsAndSdkIdentifiersAreKeptExactly) {
    const std::string k = key(std::string("a\0b", 3));
    const std::string truncated = key("a");
    const std::string serial("CAM-A1-\0-000123", 15);
    const std::string sdk("sdk-\x00-7f3a\x00", 11);
    ombrex_master* master = nullptr;
    ASSERT_EQ(openMaster(k, &master), OMBREX_OK);
    ASSERT_NE(master, nullptr);
    // The text before the NUL names another preview.
    ombrex_master* other = master;
    ASSERT_EQ(ombrex_find_master(truncated.data(), truncated.size(), &other), OMBREX_OK);
    EXPECT_EQ(other, nullptr);
    ASSERT_EQ(ombrex_update_base(k.data(), k.size(), serial.data(), serial.size(), 2, 1),
              OMBREX_OK);
    ombrex_sub* sub = nullptr;
    ASSERT_EQ(ombrex_add_sub(k.data(), k.size(), sdk.data(), sdk.size(), 11, 0, &sub), OMBREX_OK);
    EXPECT_EQ(subSdkuuid(sub), sdk);
    ASSERT_EQ(ombrex_sub_release(&sub), OMBREX_OK);
    ASSERT_EQ(ombrex_master_release(&master), OMBREX_OK);
    ASSERT_EQ(ombrex_report_master(k.data(), k.size()), OMBREX_OK);

    const std::vector<std::string> addresses = RecordingTransport::addresses();
    const auto subs = reportsOfTable(addresses, kSubTable);
    const auto masters = reportsOfTable(addresses, kMasterTable);
    ASSERT_EQ(subs.size(), 1u);
    ASSERT_EQ(masters.size(), 1u);
    EXPECT_EQ(decoded(subs[0].value("sdkuuid")), sdk);
    EXPECT_EQ(decoded(masters[0].value("sn")), serial);
    for (const std::string& address : addresses)
        EXPECT_EQ(address.find("a%00b"), std::string::npos) << "the key was sent: " << address;
}

TEST_F(CInterfaceTest, TheEmptyKeyIsAKeyLikeAnyOther) {
    ombrex_master* master = nullptr;
    ASSERT_EQ(ombrex_add_master(nullptr, 0, 7, &master), OMBREX_OK);
    ASSERT_NE(master, nullptr);
    ombrex_master* again = master;
    ASSERT_EQ(ombrex_add_master("", 0, 7, &again), OMBREX_OK);
    EXPECT_EQ(again, nullptr) << "the empty key was open already";
    ASSERT_EQ(ombrex_master_release(&master), OMBREX_OK);
    ASSERT_EQ(ombrex_report_master(nullptr, 0), OMBREX_OK);
    const auto masters = reportsOfTable(RecordingTransport::addresses(), kMasterTable);
    ASSERT_EQ(masters.size(), 1u);
    EXPECT_EQ(masters[0].value("playtype"), "7");
}

// The C callback: counts its calls and gives its user pointer's counters.
struct Counters {
    int calls = 0;
    int32_t liveTotal = 0;
};

void OMBREX_CALL cCounters(int32_t* liveTotal, int32_t* quentaLive, int32_t* cycle, void* user) {
    Counters* counters = static_cast<Counters*>(user);
    ++counters->calls;
    *liveTotal = counters->liveTotal;
    *quentaLive = 5;
    *cycle = 9;
}

void cppCounters(int32_t& liveTotal, int32_t& quentaLive, int32_t& cycle) {
    liveTotal = 100;
    quentaLive = 200;
    cycle = 300;
}

TEST_F(CInterfaceTest, TheLastCallbackSetByEitherInterfaceWins) {
    Counters counters;
    counters.liveTotal = 2;
    // Closes a new preview and gives its "pw".
    int n = 0;
    const auto close = [&] {
        const std::string k = key(std::to_string(++n));
        EXPECT_EQ(openMaster(k), OMBREX_OK);
        EXPECT_EQ(ombrex_report_master(k.data(), k.size()), OMBREX_OK);
        return reportsOfTable(RecordingTransport::addresses(), kMasterTable).back().value("pw");
    };
    ASSERT_EQ(ombrex_set_callback(&cCounters, &counters), OMBREX_OK);
    EXPECT_EQ(close(), "liveTotal:3, quentaLive:6, cycle:9");
    EXPECT_EQ(counters.calls, 1);
    registry().setCallBack(&cppCounters, nullptr);
    EXPECT_EQ(close(), "liveTotal:101, quentaLive:201, cycle:300");
    EXPECT_EQ(counters.calls, 1);
    ASSERT_EQ(ombrex_set_callback(&cCounters, &counters), OMBREX_OK);
    EXPECT_EQ(close(), "liveTotal:3, quentaLive:6, cycle:9");
    EXPECT_EQ(counters.calls, 2);
    ASSERT_EQ(ombrex_set_callback(nullptr, &counters), OMBREX_OK);
    EXPECT_EQ(close(), "");
    EXPECT_EQ(counters.calls, 2);
}

// C++ callbacks that throw what the library may throw: the closing gives its code and the
// preview stays open as it was.
void throwingResourceError(int32_t&, int32_t&, int32_t&) {
    throw boost::thread_resource_error();
}
void throwingOther(int32_t&, int32_t&, int32_t&) {
    throw std::runtime_error("refused");
}

struct ThrowingCase {
    const char* what;
    CounterCallback callback;
    ombrex_status expected;
};

TEST_F(CInterfaceTest, ExceptionsComeBackAsCodesAndTheClosingChangesNothing) {
    const std::vector<ThrowingCase> cases = {
        {"a thread resource error", &throwingResourceError, OMBREX_ERROR_THREAD_RESOURCE},
        {"any other exception", &throwingOther, OMBREX_ERROR_INTERNAL},
    };
    for (const ThrowingCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string k = key(c.what);
        RecordingTransport::reset();
        ASSERT_EQ(openMaster(k), OMBREX_OK);
        ASSERT_EQ(ombrex_add_sub(k.data(), k.size(), "sdk", 3, 5, 0, nullptr), OMBREX_OK);
        registry().setCallBack(c.callback, nullptr);
        EXPECT_EQ(ombrex_report_master(k.data(), k.size()), c.expected);
        EXPECT_EQ(ombrex_release_manager(), c.expected);
        EXPECT_EQ(RecordingTransport::count(), 0u);
        ombrex_master* master = nullptr;
        ASSERT_EQ(ombrex_find_master(k.data(), k.size(), &master), OMBREX_OK);
        EXPECT_NE(master, nullptr) << "the preview was closed";
        ombrex_master_release(&master);
        registry().setCallBack(nullptr, nullptr);
        ASSERT_EQ(ombrex_report_master(k.data(), k.size()), OMBREX_OK);
        EXPECT_EQ(RecordingTransport::count(), 2u);
    }
}

}  // namespace
}  // namespace test
}  // namespace ombrex
