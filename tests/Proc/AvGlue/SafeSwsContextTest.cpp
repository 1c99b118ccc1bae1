#include <AvGlue/SafeTypes.h>

#include <cstdint>

#include <boost/exception/get_error_info.hpp>
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/opt.h>
}

namespace Vexmor::Proc {
namespace {

std::int64_t FlagsOf(const SafeSwsContext& scaler) {
    std::int64_t flags = 0;
    EXPECT_GE(av_opt_get_int(scaler.get(), "sws_flags", 0, &flags), 0);
    return flags;
}

struct FlagCase {
    int srcWidth, srcHeight, dstWidth, dstHeight;
    int requested;
    int expected;
};

class SafeSwsContextFlags : public ::testing::TestWithParam<FlagCase> {};

TEST_P(SafeSwsContextFlags, PointSamplingWheneverTheSizeStays) {
    const FlagCase& c = GetParam();
    SafeSwsContext scaler(c.srcWidth, c.srcHeight, AV_PIX_FMT_YUV420P, c.dstWidth, c.dstHeight, AV_PIX_FMT_BGRA,
                          c.requested, nullptr, nullptr, nullptr);
    ASSERT_TRUE(scaler);
    EXPECT_EQ(FlagsOf(scaler), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Sizes, SafeSwsContextFlags,
                         ::testing::Values(FlagCase{1920, 1080, 1920, 1080, SWS_FAST_BILINEAR, SWS_POINT},
                                           FlagCase{1920, 1080, 1920, 1080, SWS_BICUBIC, SWS_POINT},
                                           FlagCase{1920, 1088, 1920, 1080, SWS_FAST_BILINEAR, SWS_FAST_BILINEAR},
                                           FlagCase{320, 240, 640, 240, SWS_BICUBIC, SWS_BICUBIC}));

TEST(SafeSwsContext, FailedCreationCarriesEveryArgumentAsRequested) {
    SwsFilter srcFilter{};
    SwsFilter dstFilter{};
    const double param[2] = {0.5, 0.25};
    try {
        // Equal sizes: the context would be asked for SWS_POINT, yet the
        // exception reports the caller's SWS_BICUBIC.
        SafeSwsContext scaler(64, 48, AV_PIX_FMT_YUV420P, 64, 48, AV_PIX_FMT_NONE, SWS_BICUBIC, &srcFilter, &dstFilter,
                              param);
        FAIL() << "a context without a destination format was created";
    } catch (const SafeSwsContext::Exception& e) {
        EXPECT_EQ(e.m_srcWidth, 64);
        EXPECT_EQ(e.m_srcHeight, 48);
        EXPECT_EQ(e.m_srcFormat, AV_PIX_FMT_YUV420P);
        EXPECT_EQ(e.m_srcFilter, &srcFilter);
        EXPECT_EQ(e.m_dstWidth, 64);
        EXPECT_EQ(e.m_dstHeight, 48);
        EXPECT_EQ(e.m_dstFormat, AV_PIX_FMT_NONE);
        EXPECT_EQ(e.m_dstFilter, &dstFilter);
        EXPECT_EQ(e.m_flags, SWS_BICUBIC);
        EXPECT_EQ(e.m_param, param);
        const std::string* description = boost::get_error_info<TagDescription>(e);
        ASSERT_NE(description, nullptr);
        EXPECT_EQ(*description, "Can't create transformation");
        EXPECT_NE(boost::get_error_info<TagCallStack>(e), nullptr);
        EXPECT_NE(boost::get_error_info<boost::throw_file>(e), nullptr);
    }
}

TEST(SafeSwsContext, ExchangeMovesOwnershipAndEmptyingFreesOnce) {
    SafeSwsContext empty;
    EXPECT_FALSE(empty);
    {
        SafeSwsContext full(32, 32, AV_PIX_FMT_YUV420P, 16, 16, AV_PIX_FMT_RGB24, SWS_FAST_BILINEAR, nullptr, nullptr,
                            nullptr);
        SwsContext* raw = full.get();
        ASSERT_NE(raw, nullptr);
        empty.swap(full);
        EXPECT_EQ(empty.get(), raw);
        EXPECT_EQ(full.get(), nullptr);
    }  // destroying the emptied wrapper frees nothing
    ASSERT_TRUE(empty);
    empty.reset();
    EXPECT_EQ(empty.get(), nullptr);
    empty.reset();  // a second emptying is harmless (the sanitizer build checks the free)
}

}  // namespace
}  // namespace Vexmor::Proc
