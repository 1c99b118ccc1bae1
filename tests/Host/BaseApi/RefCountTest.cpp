/*
 * Checks intrusive reference counting through a class that counts its own destructions. One test
 * follows the count on a single thread, the other lets many threads race to the last release; both
 * expect exactly one deletion.
 */
#include <BaseApi/RefCount.h>

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace Vexmor {
namespace {

class Counted final : public IRefCountable {
    VEXMOR_IMPLEMENT_REFCOUNT();

public:
    explicit Counted(std::atomic<int>& deletions) : m_deletions(deletions) {}
    ~Counted() override { ++m_deletions; }

private:
    // Refers to the test's counter, which is declared outside the inner block so that it outlives
    // the object.
    std::atomic<int>& m_deletions;
};

TEST(RefCount, FirstPointerHoldsTheOnlyReference) {
    std::atomic<int> deletions{0};
    {
        boost::intrusive_ptr<Counted> object(new Counted(deletions));
        EXPECT_EQ(object->GetRefCount(), 1u);
        // A pointer to the const base shares the same count, so it goes from 1 to 2.
        boost::intrusive_ptr<const IRefCountable> other(object);
        EXPECT_EQ(object->GetRefCount(), 2u);
    }
    EXPECT_EQ(deletions, 1);
}

TEST(RefCount, ManyThreadsSharingOneObjectDeleteItExactlyOnce) {
    std::atomic<int> deletions{0};
    constexpr int THREADS = 8;
    constexpr int ROUNDS = 20000;
    {
        boost::intrusive_ptr<Counted> object(new Counted(deletions));
        // Holds the threads back until all have been started, so that their loops overlap.
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < THREADS; ++t) {
            // Each thread owns one copy and drops it at the end, racing the others to the last release.
            threads.emplace_back([copy = object, &go]() mutable {
                while (!go) std::this_thread::yield();
                // Each round takes two references and drops both, so a round leaves the count as
                // it found it.
                for (int i = 0; i < ROUNDS; ++i) {
                    boost::intrusive_ptr<Counted> local(copy);
                    boost::intrusive_ptr<const IRefCountable> asBase(local);
                }
                copy.reset();
            });
        }
        // Leaves only the threads' eight copies, so the last release happens on one of them.
        object.reset();
        go = true;
        for (auto& thread : threads) thread.join();
    }
    EXPECT_EQ(deletions, 1);
}

}  // namespace
}  // namespace Vexmor
