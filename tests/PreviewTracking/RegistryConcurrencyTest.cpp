// Many client threads working on their own previews at once.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <ombrex/PreviewTracking/OmbrexInfoManager.h>
#include "tests/PreviewTracking/TrackingFixture.h"
#include "tests/support/RecordingTransport.h"
#include "tests/support/ReportAddress.h"

namespace ombrex {
namespace test {
namespace {

// Together these give 8 * 25 = 200 master reports and 200 * 3 = 600 sub reports, the totals
// checked after the threads have ended.
constexpr int kThreads = 8;
constexpr int kPreviewsPerThread = 25;
constexpr int kSubsPerPreview = 3;

// The counter callback runs on the closing thread; each thread tells it which preview closes.
thread_local int32_t closingPreview = 0;

// Gives numbers that can be traced to one preview. Thread 3, preview 7 sets closingPreview to
// 3007, so this hands over 3007, 6014 and 9021; the report is expected to show 3008, 6015 and
// 9021, one more for the first two and the cycle as given.
void perThreadCallback(int32_t& liveTotal, int32_t& quentaLive, int32_t& cycle) {
    liveTotal = closingPreview;
    quentaLive = closingPreview * 2;
    cycle = closingPreview * 3;
}

// The dash between the numbers keeps the pairs apart: without it thread 1 with preview 11 and
// thread 11 with preview 1 would share a serial. The text serves both as the end of the registry
// key and as the "sn" by which the master report is found again.
std::string serialOf(int thread, int preview) {
    return "SER-" + std::to_string(thread) + "-" + std::to_string(preview);
}

// Differs for each attempt of all threads, so a sub report can be looked up by it alone and a
// second report of the same attempt is noticed.
std::string sdkOf(int thread, int preview, int sub) {
    return serialOf(thread, preview) + "-sub" + std::to_string(sub);
}

// One preview of one thread: open, update, three attempts with their bytes, close. Every
// fourth preview is held by the thread across its closing and released afterwards.
void runPreview(COmbrexInfoManager& registry, const std::string& prefix, int thread, int preview) {
    const std::string k = prefix + serialOf(thread, preview);
    const std::string serial = serialOf(thread, preview);
    std::shared_ptr<struTackStreamMaster> held = registry.addMaster(k, thread);
    // Has to come before updateBase, which looks for this pair of serial and number, takes it out
    // of the list and marks the preview; the master is then expected to report repr as 1.
    registry.addReprDevice(serial, static_cast<uint32_t>(preview));
    registry.updateBase(k, serial, preview, thread);
    for (int s = 0; s < kSubsPerPreview; ++s) {
        // The first attempt fails; the others succeed with stream types 6 (via 1) and 11.
        registry.addSub(k, sdkOf(thread, preview, s), s == 2 ? 11 : 6, s == 0 ? 7 : 0);
        // updateFlow names only the key, and the bytes count for the newest attempt, so both calls
        // must come before the next addSub. For preview 7 and s = 2 they add 3072 and 7168 bytes,
        // 10240 in all, which is reported as a flow of 10, that is s + 1 + preview.
        registry.updateFlow(k, 1024 * (s + 1));
        registry.updateFlow(k, 1024 * preview);
    }
    registry.updateData_t(k);
    // Must come before updateDisplay_t, which sets r back to 0: preview 6 reports r as 0 together
    // with a display_t, preview 7 reports r as 7 and an empty display_t.
    registry.updateR(k, preview);
    if (preview % 2 == 0)
        registry.updateDisplay_t(k);
    if (preview % 4 != 0)
        held.reset();
    // Set on this same thread just before the closing, because the callback reads the thread's own
    // copy. With fewer than 1000 previews per thread, no two previews get the same number.
    closingPreview = thread * 1000 + preview;
    registry.reportMaster(k);
    // Does nothing unless preview % 4 is 0; in that case the master was still held while
    // reportMaster ran, and this lets it go afterwards.
    held.reset();
}

// Runs the worker threads against one registry while a further thread looks up the same keys, then
// checks the recorded reports once all threads have ended. The values of each report are derived
// from its thread, preview and attempt numbers, so data that strayed from one preview into another
// shows as a mismatch.
TEST(RegistryConcurrencyTest, ThreadsOnTheirOwnPreviewsReportEveryRecordOnce) {
    COmbrexInfoManager& registry = Base::CSingleton<COmbrexInfoManager>::Instance();
    Base::CSingleton<CReportManager>::Instance().initManager(kBaseUrl);
    RecordingTransport::reset();
    registry.setCallBack(&perThreadCallback, nullptr);
    // The registry is a singleton shared by the whole process, so each test here works under key
    // names of its own.
    const std::string prefix = "concurrency/";

    // Holds the threads back until all are created, so that they overlap instead of the first
    // being finished before the last begins.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&registry, &go, &prefix, t] {
            while (!go.load())
                std::this_thread::yield();
            for (int p = 0; p < kPreviewsPerThread; ++p)
                runPreview(registry, prefix, t, p);
        });
    }
    // Another thread keeps looking the previews up and holding them for a moment, so that
    // some holders end on a thread other than the one that closed them.
    std::atomic<bool> done{false};
    std::thread peeker([&] {
        while (!go.load())
            std::this_thread::yield();
        while (!done.load()) {
            for (int t = 0; t < kThreads; ++t) {
                for (int p = 0; p < kPreviewsPerThread; ++p) {
                    std::shared_ptr<struTackStreamMaster> held =
                        registry.findMaster(prefix + serialOf(t, p));
                    std::this_thread::yield();
                }
            }
        }
    });
    go = true;
    for (std::thread& thread : threads)
        thread.join();
    // Set only after the workers have been joined, so that lookups go on during all of their
    // closings.
    done = true;
    // The peeker may still hold a master that is already closed, so it must end before the reports
    // are read. The callback is taken out after that, when no closing can call it any more.
    peeker.join();
    registry.setCallBack(nullptr, nullptr);

    std::map<std::string, ReportAddress> masters;  // by serial
    std::map<std::string, ReportAddress> subs;     // by SDK identifier
    for (const std::string& address : RecordingTransport::addresses()) {
        ReportAddress parsed = parseReportAddress(address);
        if (parsed.systemName() == "6917_video_preview_master") {
            // emplace does not replace an existing entry and gives false for it, which is how a
            // record reported twice is caught.
            EXPECT_TRUE(masters.emplace(parsed.value("sn"), parsed).second)
                << "reported twice: " << address;
        } else if (parsed.systemName() == "6917_video_preview_sub") {
            EXPECT_TRUE(subs.emplace(parsed.value("sdkuuid"), parsed).second)
                << "reported twice: " << address;
        } else {
            ADD_FAILURE() << "unexpected report " << address;
        }
    }
    ASSERT_EQ(masters.size(), static_cast<size_t>(kThreads * kPreviewsPerThread));
    ASSERT_EQ(subs.size(), static_cast<size_t>(kThreads * kPreviewsPerThread * kSubsPerPreview));

    for (int t = 0; t < kThreads; ++t) {
        for (int p = 0; p < kPreviewsPerThread; ++p) {
            SCOPED_TRACE(serialOf(t, p));
            auto m = masters.find(serialOf(t, p));
            ASSERT_NE(m, masters.end());
            const ReportAddress& master = m->second;
            EXPECT_EQ(master.value("clientType"), "82");
            EXPECT_EQ(master.value("clnver"), kInstalledVersion);
            EXPECT_EQ(master.value("playtype"), std::to_string(t));
            EXPECT_EQ(master.value("cn"), std::to_string(p));
            EXPECT_EQ(master.value("v1"), std::to_string(t));
            EXPECT_EQ(master.value("repr"), "1");
            // The second attempt succeeded with via 1 and the third with via 20; the later success
            // does not replace the earlier one in the master.
            EXPECT_EQ(master.value("via"), "1");
            EXPECT_EQ(master.value("r"), p % 2 == 0 ? "0" : std::to_string(p));
            EXPECT_EQ(master.value("display_t").empty(), p % 2 != 0);
            EXPECT_FALSE(master.value("data_t").empty());
            EXPECT_FALSE(master.value("stop_t").empty());
            const int32_t n = t * 1000 + p;
            EXPECT_EQ(master.value("pw"), "liveTotal:" + std::to_string(n + 1) +
                                              ", quentaLive:" + std::to_string(2 * n + 1) +
                                              ", cycle:" + std::to_string(3 * n));
            const std::string uuid = master.value("uuid");
            EXPECT_EQ(uuid.size(), 36u);

            std::string previousStop;
            for (int s = 0; s < kSubsPerPreview; ++s) {
                SCOPED_TRACE(s);
                auto it = subs.find(sdkOf(t, p, s));
                ASSERT_NE(it, subs.end());
                const ReportAddress& sub = it->second;
                EXPECT_EQ(sub.value("seq"), std::to_string(s));
                EXPECT_EQ(sub.value("uuid"), uuid);
                EXPECT_EQ(sub.value("via"), s == 2 ? "20" : "1");
                EXPECT_EQ(sub.value("flow"), std::to_string(s + 1 + p));
                EXPECT_EQ(sub.value("clnver"), kInstalledVersion);
                EXPECT_FALSE(sub.value("sst").empty());
                // Starting an attempt stops the one before it, and both carry the same time text.
                // The first attempt has no predecessor to compare with.
                if (s > 0) {
                    EXPECT_EQ(sub.value("sbt"), previousStop);
                }
                previousStop = sub.value("sst");
            }
        }
    }

    for (int t = 0; t < kThreads; ++t) {
        for (int p = 0; p < kPreviewsPerThread; ++p) {
            EXPECT_FALSE(registry.findMaster(prefix + serialOf(t, p)));
            EXPECT_FALSE(registry.existAndDelRepr(serialOf(t, p), static_cast<uint32_t>(p)))
                << "consumed by updateBase";
        }
    }
}

// A closing whose sub report waits for the service holds up no other key: the reports go out
// after the registry's locks are let go.
TEST(RegistryConcurrencyTest, WhileAClosingWaitsForItsReportOtherKeysGoOn) {
    COmbrexInfoManager& registry = Base::CSingleton<COmbrexInfoManager>::Instance();
    Base::CSingleton<CReportManager>::Instance().initManager(kBaseUrl);
    RecordingTransport::reset();
    const std::string waiting = "stall/waiting";
    const std::string other = "stall/other";
    const std::string closedMeanwhile = "stall/closed-meanwhile";
    ASSERT_TRUE(registry.addMaster(waiting, 1));
    registry.updateBase(waiting, "SER-WAIT", 1, 1);
    registry.addSub(waiting, "sdk-held", 6, 0);
    registry.addSub(waiting, "sdk-next", 6, 0);
    ASSERT_TRUE(registry.addMaster(other, 1));
    registry.addSub(other, "sdk-other", 6, 0);
    ASSERT_TRUE(registry.addMaster(closedMeanwhile, 1));
    registry.updateBase(closedMeanwhile, "SER-MEANWHILE", 1, 1);
    registry.addSub(closedMeanwhile, "sdk-meanwhile", 6, 0);

    // The closing "&" marks the end of the value, so only this exact identifier is held and the
    // requests for other subs pass.
    RecordingTransport::holdRequestsContaining("sdkuuid=sdk-held&");
    // reportMaster does not return while its request is held, so it needs a thread of its own.
    std::thread closing([&] { registry.reportMaster(waiting); });
    // Without this wait the work on the other keys might be over before the closing had even
    // reached its report, and the test would show nothing.
    ASSERT_TRUE(RecordingTransport::waitUntilHeld(std::chrono::seconds(10)));

    // Run through a future so that a registry that blocks gives a timeout after ten seconds
    // instead of a test that hangs.
    std::future<void> others = std::async(std::launch::async, [&] {
        registry.addSub(other, "sdk-other-2", 6, 0);
        registry.updateFlow(other, 4096);
        ASSERT_TRUE(registry.addMaster("stall/opened-meanwhile", 1));
        registry.updateBase("stall/opened-meanwhile", "SER-OPENED", 1, 1);
        registry.reportMaster("stall/opened-meanwhile");
        registry.reportMaster(closedMeanwhile);
    });
    // Kept in a variable and checked only after the release and the join. Leaving the test at this
    // point would destroy a thread that is still joinable, which ends the program, and the
    // future's destructor would wait for work that may be stuck behind the held request.
    const bool wentOn = others.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    RecordingTransport::releaseHeld();
    closing.join();
    others.get();
    ASSERT_TRUE(wentOn) << "operations on other keys waited for the held report";

    // The other closing was reported while the held one waited, and the held closing still
    // reports its subs in "seq" order, then its master.
    std::vector<std::string> order;
    for (const std::string& address : RecordingTransport::addresses()) {
        const ReportAddress parsed = parseReportAddress(address);
        // A sub report is listed by its SDK identifier. A master report has none, so the second
        // argument supplies its serial instead.
        order.push_back(parsed.value("sdkuuid", parsed.value("sn")));
    }
    // The held request is recorded when it arrives, not when it is released, so it stands first.
    // The preview opened meanwhile has no subs and gives its master alone. The key "stall/other"
    // is still open when the list is gathered and therefore does not appear.
    const std::vector<std::string> expected = {"sdk-held",      "SER-OPENED", "sdk-meanwhile",
                                               "SER-MEANWHILE", "sdk-next",   "SER-WAIT"};
    EXPECT_EQ(order, expected);
    // Closes the remaining preview so that nothing of this test stays in the shared registry; its
    // reports come after the comparison.
    registry.reportMaster(other);
}

// Threads in a tight loop on the registry's shared containers: the repr list, the subs of two
// keys that every thread adds to (one thread opens and closes them, another counts their bytes)
// and a preview of each thread's own. Each container is changed by several threads at once, so
// a lock taken shared where it must be exclusive shows as a data race under ThreadSanitizer.
TEST(RegistryConcurrencyTest, TightLoopsOnSharedAndOwnKeysKeepEveryRecord) {
    constexpr int kStressThreads = 4;
    constexpr int kRounds = 400;
    COmbrexInfoManager& registry = Base::CSingleton<COmbrexInfoManager>::Instance();
    Base::CSingleton<CReportManager>::Instance().initManager(kBaseUrl);
    RecordingTransport::reset();
    registry.setCallBack(nullptr, nullptr);
    const std::string shared[] = {"stress/shared-0", "stress/shared-1"};

    std::atomic<bool> go{false};
    std::atomic<int> reprMisses{0};
    std::atomic<int> closedShared{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kStressThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::string own = "stress/own-" + std::to_string(t);
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < kRounds; ++i) {
                // Each thread's pairs are its own, in the one list of all threads.
                for (int r = 0; r < 16; ++r) {
                    // The threads use the same three serials, and the number t makes the pair a
                    // thread's own. Since nobody else removes that pair, a lookup straight after
                    // adding it must succeed; a miss means that another thread's change disturbed
                    // the list.
                    const std::string serial = "SN-STRESS-" + std::to_string(r % 3);
                    registry.addReprDevice(serial, static_cast<uint32_t>(t));
                    if (!registry.existAndDelRepr(serial, static_cast<uint32_t>(t)))
                        ++reprMisses;
                }

                const std::string& key = shared[i % 2];
                // Works whether or not the key has a master at the moment: subs gathered without
                // one are reported by the next closing.
                registry.addSub(key, "sdk-" + std::to_string(t) + "-" + std::to_string(i), 6, 0);
                if (t == 1)
                    registry.updateFlow(key, 1024);
                // Comes true at i = 3, 7, 11 and so on, 100 times in 400 rounds. These are odd
                // rounds, so the key closed here is shared[1], while shared[0] keeps gathering
                // subs until after the join.
                if (t == 0 && i % 4 == 3) {
                    // Counts only when a master was really opened, since that is what adds one
                    // master report to the expected total. The returned pointer is a temporary
                    // that is gone before reportMaster runs.
                    if (registry.addMaster(key, 1))
                        ++closedShared;
                    registry.reportMaster(key);
                }

                registry.addMaster(own, 2);
                registry.addSub(own, "own-" + std::to_string(t) + "-" + std::to_string(i), 11, 0);
                for (int u = 0; u < 8; ++u) {
                    registry.updateFlow(own, 256);
                    registry.updateR(own, u);
                }
                registry.reportMaster(own);
            }
        });
    }
    go = true;
    for (std::thread& thread : threads)
        thread.join();
    // Subs added since the last closing are still waiting in the registry. Opening and closing
    // each shared key once more brings them out, so that they can be counted.
    for (const std::string& key : shared) {
        if (registry.addMaster(key, 1))
            ++closedShared;
        registry.reportMaster(key);
    }

    EXPECT_EQ(reprMisses.load(), 0);
    std::map<std::string, int> subs;  // reports by SDK identifier
    int masters = 0;
    for (const std::string& address : RecordingTransport::addresses()) {
        const ReportAddress parsed = parseReportAddress(address);
        if (parsed.systemName() == "6917_video_preview_master") {
            ++masters;
        } else {
            ++subs[parsed.value("sdkuuid")];
        }
    }
    // Each thread opens and closes its own key once per round, 4 * 400 = 1600 masters, and the
    // shared keys add as many as were counted while opening them.
    EXPECT_EQ(masters, kStressThreads * kRounds + closedShared.load());
    // Each round adds one sub to a shared key and one to the thread's own, so 2 * 4 * 400 = 3200
    // different identifiers are expected. The size shows that none was lost, the loop below that
    // none was sent twice.
    EXPECT_EQ(subs.size(), static_cast<size_t>(2 * kStressThreads * kRounds));
    for (const auto& sub : subs) {
        EXPECT_EQ(sub.second, 1) << sub.first;
    }
}

}  // namespace
}  // namespace test
}  // namespace ombrex
