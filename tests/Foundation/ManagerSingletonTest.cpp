// The two managers as a client reaches them: through the shared library.
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/thread/barrier.hpp>

#include <ombrex/ombrex.h>

namespace {

using Base::CSingleton;
using ombrex::COmbrexInfoManager;
using ombrex::CReportManager;

TEST(ManagerSingletons, EachManagerIsOneObjectAcrossThreads) {
    constexpr int kThreads = 16;
    // The count must equal the number of threads that wait: with fewer than 16 arrivals, wait()
    // would block for good.
    boost::barrier start(kThreads);
    // The slots exist before any thread starts and thread i writes index i alone, so the writes
    // need no lock.
    std::vector<COmbrexInfoManager*> registries(kThreads, nullptr);
    std::vector<CReportManager*> reporters(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            start.wait();
            // Half the threads ask for the report manager first.
            if (i % 2 == 0) {
                registries[i] = &CSingleton<COmbrexInfoManager>::Instance();
                reporters[i] = &CSingleton<CReportManager>::Instance();
            } else {
                reporters[i] = &CSingleton<CReportManager>::Instance();
                registries[i] = &CSingleton<COmbrexInfoManager>::Instance();
            }
        });
    }
    // Joining orders the slot writes before the reads below.
    for (auto& thread : threads) {
        thread.join();
    }

    const std::set<COmbrexInfoManager*> distinctRegistries(registries.begin(), registries.end());
    const std::set<CReportManager*> distinctReporters(reporters.begin(), reporters.end());
    // One distinct address means all 16 threads agree. A failed ASSERT leaves the test, so begin()
    // below is dereferenced on a non-empty set.
    ASSERT_EQ(distinctRegistries.size(), 1u);
    ASSERT_EQ(distinctReporters.size(), 1u);
    EXPECT_NE(*distinctRegistries.begin(), nullptr);
    EXPECT_NE(*distinctReporters.begin(), nullptr);
    // A later call from the main thread must still reach the object the workers saw.
    EXPECT_EQ(&CSingleton<COmbrexInfoManager>::Instance(), registries[0]);
    EXPECT_EQ(&CSingleton<CReportManager>::Instance(), reporters[0]);
}

}  // namespace
