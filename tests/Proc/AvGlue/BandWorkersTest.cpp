#include <AvGlue/BandWorkers.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace Vexmor::Proc {
namespace {

// Each band runs once a round, on the caller or on threads that stay the same
// from round to round (none made per picture).
TEST(BandWorkers, RunsEveryBandOnceOnThreadsKeptAcrossRounds) {
    BandWorkers workers(4, 16);
    std::set<std::thread::id> used;
    for (int round = 0; round < 50; ++round) {
        std::mutex mutex;
        std::vector<int> runs(16, 0);
        workers.Run([&](int band, int bands) {
            EXPECT_EQ(bands, 16);
            // Long enough that the helpers wake and take bands too.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            std::lock_guard<std::mutex> lock(mutex);
            ++runs[band];
            used.insert(std::this_thread::get_id());
        });
        ASSERT_EQ(runs, std::vector<int>(16, 1)) << "round " << round;
    }
    EXPECT_LE(used.size(), 4u);
    EXPECT_GT(used.size(), 1u);
}

// A helper the system holds back leaves the bands it has not taken to the others.
TEST(BandWorkers, TheOthersTakeTheBandsOfAHeldBackThread) {
    BandWorkers workers(2, 8);
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> byCaller{0};
    std::atomic<int> byHelper{0};
    workers.Run([&](int, int) {
        if (std::this_thread::get_id() == caller) {
            ++byCaller;
            return;
        }
        ++byHelper;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    });
    EXPECT_EQ(byCaller + byHelper, 8);
    EXPECT_LE(byHelper.load(), 1);
}

TEST(BandWorkers, OneThreadRunsEveryBandOnTheCaller) {
    BandWorkers workers(0, 3);
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<int> bands;
    workers.Run([&](int band, int count) {
        EXPECT_EQ(count, 3);
        EXPECT_EQ(std::this_thread::get_id(), caller);
        bands.push_back(band);
    });
    EXPECT_EQ(bands, (std::vector<int>{0, 1, 2}));
}

// A band that throws ends its round only after the others, and the pool serves the next round.
TEST(BandWorkers, AnExceptionOfABandReachesTheCallerAfterEveryBandEnded) {
    BandWorkers workers(3, 6);
    std::atomic<int> ended{0};
    EXPECT_THROW(workers.Run([&](int band, int) {
        if (band == 2) throw std::runtime_error("band 2");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ++ended;
    }),
                 std::runtime_error);
    EXPECT_EQ(ended.load(), 5);
    std::atomic<int> next{0};
    workers.Run([&](int, int) { ++next; });
    EXPECT_EQ(next.load(), 6);
}

}  // namespace
}  // namespace Vexmor::Proc
