#include <AvGlue/AvGlue.h>

#include <memory>
#include <numeric>
#include <random>

#include <BaseApi/Exception.h>

#include <gtest/gtest.h>

namespace Vexmor {
namespace {

struct FifoDeleter {
    void operator()(AVFifo* fifo) const { av_fifo_freep2(&fifo); }
};
using FifoPtr = std::unique_ptr<AVFifo, FifoDeleter>;

TEST(FifoWrite, GrowsFarBeyondItsInitialSizeWithoutLosingBytes) {
    // Far past FFmpeg's own auto-grow limit (1 MiB), as long runs of inserted silence need.
    constexpr std::size_t TOTAL = 5 * 1024 * 1024 + 17;
    FifoPtr fifo(av_fifo_alloc2(4096, 1, AV_FIFO_FLAG_AUTO_GROW));
    ASSERT_TRUE(fifo);
    std::vector<std::uint8_t> written(TOTAL);
    std::mt19937 random(7);
    for (auto& byte : written) byte = static_cast<std::uint8_t>(random());

    std::vector<std::uint8_t> read;
    std::size_t offset = 0;
    while (offset < TOTAL) {
        const std::size_t piece = std::min<std::size_t>(TOTAL - offset, 1000 + random() % 300000);
        FIFO_write(fifo.get(), written.data() + offset, static_cast<int>(piece));
        offset += piece;
        // Read a little now and then so the ring wraps around while it grows.
        if (random() % 3 == 0) {
            std::vector<std::uint8_t> some(av_fifo_can_read(fifo.get()) / 2);
            ASSERT_GE(av_fifo_read(fifo.get(), some.data(), some.size()), 0);
            read.insert(read.end(), some.begin(), some.end());
        }
    }
    std::vector<std::uint8_t> rest(av_fifo_can_read(fifo.get()));
    ASSERT_GE(av_fifo_read(fifo.get(), rest.data(), rest.size()), 0);
    read.insert(read.end(), rest.begin(), rest.end());
    EXPECT_TRUE(read == written);
}

TEST(FifoWrite, BadArgumentsAreClearErrors) {
    FifoPtr fifo(av_fifo_alloc2(16, 1, AV_FIFO_FLAG_AUTO_GROW));
    const std::uint8_t bytes[4] = {1, 2, 3, 4};
    EXPECT_THROW(FIFO_write(nullptr, bytes, 4), Core::CoreException);
    EXPECT_THROW(FIFO_write(fifo.get(), bytes, -1), Core::CoreException);
    EXPECT_THROW(FIFO_write(fifo.get(), nullptr, 4), Core::CoreException);
    FIFO_write(fifo.get(), nullptr, 0);
    EXPECT_EQ(av_fifo_can_read(fifo.get()), 0u);
}

// Silence is written in small pieces: growing by the shortfall each time would
// copy the whole FIFO per piece (quadratic; a fuzzer input of 59 s of silence
// took minutes under ASan).
TEST(FifoWrite, GrowsGeometricallySoThatManySmallWritesStayLinear) {
    FifoPtr fifo(av_fifo_alloc2(16, 1, 0));
    const std::vector<std::uint8_t> piece(10000, 0);
    int growths = 0;
    std::size_t capacity = av_fifo_can_write(fifo.get());
    for (int i = 0; i < 1000; ++i) {
        FIFO_write(fifo.get(), piece.data(), static_cast<int>(piece.size()));
        const std::size_t now = av_fifo_can_read(fifo.get()) + av_fifo_can_write(fifo.get());
        growths += now != capacity;
        capacity = now;
    }
    EXPECT_EQ(av_fifo_can_read(fifo.get()), 1000u * piece.size());
    EXPECT_LE(growths, 24);
}

}  // namespace
}  // namespace Vexmor
