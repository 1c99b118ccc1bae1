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

// Each band runs once a round, the caller's on the caller's thread, the others
// on threads that stay the same from round to round (none made per picture).
TEST(BandWorkers, RunsEveryBandOnceOnThreadsKeptAcrossRounds) {
    BandWorkers workers(4);
    std::set<std::thread::id> firstRound;
    for (int round = 0; round < 50; ++round) {
        std::mutex mutex;
        std::vector<int> runs(4, 0);
        std::set<std::thread::id> threads;
        workers.Run([&](int band, int bands) {
            EXPECT_EQ(bands, 4);
            std::lock_guard<std::mutex> lock(mutex);
            ++runs[band];
            threads.insert(std::this_thread::get_id());
        });
        EXPECT_EQ(runs, std::vector<int>(4, 1)) << "round " << round;
        EXPECT_EQ(threads.size(), 4u);
        EXPECT_EQ(threads.count(std::this_thread::get_id()), 1u);
        if (round == 0) firstRound = threads;
        EXPECT_EQ(threads, firstRound) << "round " << round;
    }
}

TEST(BandWorkers, OneBandRunsOnTheCaller) {
    BandWorkers workers(0);
    EXPECT_EQ(workers.Bands(), 1);
    std::thread::id ran;
    workers.Run([&](int band, int bands) {
        EXPECT_EQ(band, 0);
        EXPECT_EQ(bands, 1);
        ran = std::this_thread::get_id();
    });
    EXPECT_EQ(ran, std::this_thread::get_id());
}

// A band that throws ends its round only after the others, and the pool serves the next round.
TEST(BandWorkers, AnExceptionOfABandReachesTheCallerAfterEveryBandEnded) {
    BandWorkers workers(3);
    std::atomic<int> ended{0};
    EXPECT_THROW(workers.Run([&](int band, int) {
        if (band == 2) throw std::runtime_error("band 2");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ++ended;
    }),
                 std::runtime_error);
    EXPECT_EQ(ended.load(), 2);
    std::atomic<int> next{0};
    workers.Run([&](int, int) { ++next; });
    EXPECT_EQ(next.load(), 3);
}

}  // namespace
}  // namespace Vexmor::Proc
