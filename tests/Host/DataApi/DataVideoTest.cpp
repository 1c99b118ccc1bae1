/*
 * Checks the video pictures that DataVideoFF wraps around an AVFrame. Pictures are created empty,
 * from caller planes, by cloning, or by referencing a decoded frame, and each way has its own rule
 * for who owns the pixels. The tests write through one holder and read through another to tell a
 * copy from a share. Times use INT64_MIN for none, and bad sizes, formats or planes must throw.
 * The last test keeps many pictures alive while others are released, to see that reused buffers
 * are never handed out twice.
 */
#include <DataApi/DataFF.h>

#include <cstring>
#include <memory>
#include <vector>

#include <BaseApi/Exception.h>

extern "C" {
#include <libavutil/frame.h>
}

#include <gtest/gtest.h>

namespace Vexmor::Proc {
namespace {

// Both sizes are even, so the chroma planes of YUV420P are exactly half each way: 8 by 4, or 32
// bytes.
constexpr unsigned WIDTH = 16;
constexpr unsigned HEIGHT = 8;

// A YUV420P picture in plain buffers with a recognisable value per plane and row.
struct SourcePlanes {
    std::vector<std::uint8_t> luma = std::vector<std::uint8_t>(WIDTH * HEIGHT);
    std::vector<std::uint8_t> cb = std::vector<std::uint8_t>(WIDTH / 2 * HEIGHT / 2);
    std::vector<std::uint8_t> cr = std::vector<std::uint8_t>(WIDTH / 2 * HEIGHT / 2);
    // The members below are initialised before this body runs, so the pointers are already set and
    // the fill must not resize the vectors. A copy of the struct would still point into the
    // original's vectors.
    SourcePlanes() {
        // The ranges do not overlap: luma holds its row, 0 to 7, cb runs from 100 to 131 and cr
        // from 200 down to 169, so a mixed-up plane shows at once.
        for (unsigned i = 0; i < luma.size(); ++i) luma[i] = static_cast<std::uint8_t>(i / WIDTH);
        for (unsigned i = 0; i < cb.size(); ++i) cb[i] = static_cast<std::uint8_t>(100 + i);
        for (unsigned i = 0; i < cr.size(); ++i) cr[i] = static_cast<std::uint8_t>(200 - i);
    }
    const std::uint8_t* planes[4] = {luma.data(), cb.data(), cr.data(), nullptr};
    int lineSizes[4] = {int(WIDTH), int(WIDTH / 2), int(WIDTH / 2), 0};
};

std::uint8_t LumaAt(const IDataVideo& picture, int row, int column) {
    const AVFrame* frame = picture.GetAVFrame();
    // Rows are stepped by linesize, not by width, because FFmpeg may pad each row.
    return frame->data[0][row * frame->linesize[0] + column];
}

TEST(DataVideo, CreateAllocatesPlanesOfItsOwn) {
    auto picture = DataVideoFF::Create(PIX_FMT_YUV420P, WIDTH, HEIGHT, 16, 11);
    const AVFrame* frame = picture->GetAVFrame();
    EXPECT_EQ(picture->GetPixelFormat(), PIX_FMT_YUV420P);
    EXPECT_EQ(frame->format, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(frame->width, int(WIDTH));
    EXPECT_EQ(frame->height, int(HEIGHT));
    EXPECT_EQ(frame->sample_aspect_ratio.num, 16);
    EXPECT_EQ(frame->sample_aspect_ratio.den, 11);
    for (int plane = 0; plane < 3; ++plane) {
        EXPECT_NE(frame->data[plane], nullptr);
        // Padding may make a row longer than the picture is wide, so only the lower bound is
        // fixed.
        EXPECT_GE(frame->linesize[plane], int(plane == 0 ? WIDTH : WIDTH / 2));
    }
    EXPECT_EQ(picture->GetTime(), INT64_MIN);
    EXPECT_EQ(picture->GetDuration(), INT64_MIN);
}

TEST(DataVideo, CreateFromPlanesHoldsACopy) {
    SourcePlanes source;
    auto picture = DataVideoFF::Create(PIX_FMT_YUV420P, WIDTH, HEIGHT, 1, 1, source.planes, source.lineSizes);
    // The size stays the same, so the vector's storage is overwritten in place; a picture that
    // merely pointed at it would now show 0xEE.
    source.luma.assign(source.luma.size(), 0xEE);
    const AVFrame* frame = picture->GetAVFrame();
    EXPECT_EQ(LumaAt(*picture, 5, 3), 5);
    // Row 1, column 2 of an 8-byte row is index 10, so 110.
    EXPECT_EQ(frame->data[1][1 * frame->linesize[1] + 2], 100 + 1 * WIDTH / 2 + 2);
    // The last byte of the plane: index 31, so 169. Reaching it shows that every row was taken
    // over.
    EXPECT_EQ(frame->data[2][3 * frame->linesize[2] + 7], 200 - (3 * WIDTH / 2 + 7));
}

TEST(DataVideo, CloneWithoutSharingOwnsItsPlanesAndKeepsTimes) {
    SourcePlanes source;
    auto picture = DataVideoFF::Create(PIX_FMT_YUV420P, WIDTH, HEIGHT, 4, 3, source.planes, source.lineSizes);
    picture->SetTime(40000);
    picture->SetDuration(40000);
    auto copy = picture->Clone(false);
    // Written through the copy only; the original must still read 0 at this spot.
    copy->GetAVFrame()->data[0][0] = 0x55;
    EXPECT_EQ(LumaAt(*picture, 0, 0), 0);
    EXPECT_EQ(LumaAt(*copy, 7, 15), 7);
    EXPECT_EQ(copy->GetTime(), 40000);
    EXPECT_EQ(copy->GetDuration(), 40000);
    EXPECT_EQ(copy->GetAVFrame()->sample_aspect_ratio.num, 4);
    // Times belong to each picture, so changing the copy's leaves the original's alone.
    copy->SetTime(0);
    EXPECT_EQ(picture->GetTime(), 40000);
}

TEST(DataVideo, CloneSharingAndReferencingKeepThePlanesAlive) {
    auto picture = DataVideoFF::Create(PIX_FMT_GRAY8, WIDTH, HEIGHT, 1, 1);
    picture->GetAVFrame()->data[0][0] = 42;
    auto shared = picture->Clone(true);
    EXPECT_EQ(shared->GetAVFrame()->data[0], picture->GetAVFrame()->data[0]);

    // Stands in for a decoder's frame: it takes its own reference to the buffers and is freed
    // right after the picture was made from it.
    AVFrame* decoded = av_frame_alloc();
    av_frame_ref(decoded, picture->GetAVFrame());
    auto referencing = DataVideoFF::CreateReferencing(decoded, PIX_FMT_GRAY8);
    av_frame_free(&decoded);
    // From here on only the clone and the referencing picture hold the buffer, and both must still
    // read 42.
    picture.reset();
    EXPECT_EQ(LumaAt(*referencing, 0, 0), 42);
    EXPECT_EQ(LumaAt(*shared, 0, 0), 42);
}

TEST(DataVideo, CutBeginMovesTheStartAndShortensTheDuration) {
    // A missing time or duration stays missing while the other one still changes. A time near the
    // top stops at INT64_MAX, yet the duration shrinks by the full cut, from 40000 to 25000.
    struct Case {
        std::int64_t time, duration, cut, expectedTime, expectedDuration;
    };
    const Case cases[] = {
        {1000000, 40000, 15000, 1015000, 25000},
        {0, 40000, 0, 0, 40000},
        {INT64_MIN, 40000, 10000, INT64_MIN, 30000},
        {500, INT64_MIN, 100, 600, INT64_MIN},
        {INT64_MAX - 100, 40000, 15000, INT64_MAX, 25000},
    };
    for (const Case& c : cases) {
        auto picture = DataVideoFF::Create(PIX_FMT_YUV420P, WIDTH, HEIGHT, 1, 1);
        picture->SetTime(c.time);
        picture->SetDuration(c.duration);
        picture->CutBegin(c.cut);
        EXPECT_EQ(picture->GetTime(), c.expectedTime) << c.time;
        EXPECT_EQ(picture->GetDuration(), c.expectedDuration) << c.duration;
    }
}

TEST(DataVideo, BadInputIsAClearException) {
    SourcePlanes source;
    const std::uint8_t* missingChroma[4] = {source.luma.data(), nullptr, nullptr, nullptr};
    EXPECT_THROW(DataVideoFF::Create(PIX_FMT_NONE, WIDTH, HEIGHT, 1, 1), Core::CoreException);
    EXPECT_THROW(DataVideoFF::Create(static_cast<PixFmt>(77), WIDTH, HEIGHT, 1, 1), Core::CoreException);
    EXPECT_THROW(DataVideoFF::Create(PIX_FMT_YUV420P, 0, HEIGHT, 1, 1), Core::CoreException);
    EXPECT_THROW(DataVideoFF::Create(PIX_FMT_YUV420P, WIDTH, 0, 1, 1), Core::CoreException);
    // One more than the largest int, the type in which AVFrame keeps its width.
    EXPECT_THROW(DataVideoFF::Create(PIX_FMT_YUV420P, 1u << 31, 2, 1, 1), Core::CoreException);
    // Line sizes without planes are refused, whereas leaving out both simply allocates an empty
    // picture.
    EXPECT_THROW(DataVideoFF::Create(PIX_FMT_YUV420P, WIDTH, HEIGHT, 1, 1, nullptr, source.lineSizes),
                 Core::CoreException);
    EXPECT_THROW(DataVideoFF::Create(PIX_FMT_YUV420P, WIDTH, HEIGHT, 1, 1, missingChroma, source.lineSizes),
                 Core::CoreException);
    EXPECT_THROW(DataVideoFF::CreateReferencing(nullptr, PIX_FMT_YUV420P), Core::CoreException);
    // A valid frame, but its format contradicts the one named in the call.
    auto gray = DataVideoFF::Create(PIX_FMT_GRAY8, WIDTH, HEIGHT, 1, 1);
    EXPECT_THROW(DataVideoFF::CreateReferencing(gray->GetAVFrame(), PIX_FMT_YUV420P), Core::CoreException);
}

}  // namespace
}  // namespace Vexmor::Proc

namespace Vexmor::Proc {
namespace {

// Fills every byte of every plane with value.
void Paint(IDataVideo& picture, std::uint8_t value) {
    AVFrame* frame = picture.GetAVFrame();
    // Gives the frame buffers of its own if they are shared, so painting cannot reach another
    // picture. A failed assertion only leaves this helper, not the test that called it.
    ASSERT_EQ(av_frame_make_writable(frame), 0);
    for (int plane = 0; plane < 3; ++plane) {
        // Chroma has half the rows, rounded up so that an odd height keeps its last row.
        const int rows = plane == 0 ? frame->height : (frame->height + 1) / 2;
        for (int row = 0; row < rows; ++row) {
            // Covers the padding too, so the whole length of each row carries the value;
            // PaintedWith checks the same span.
            std::memset(frame->data[plane] + row * frame->linesize[plane], value, frame->linesize[plane]);
        }
    }
}

bool PaintedWith(const IDataVideo& picture, std::uint8_t value) {
    const AVFrame* frame = picture.GetAVFrame();
    for (int plane = 0; plane < 3; ++plane) {
        const int rows = plane == 0 ? frame->height : (frame->height + 1) / 2;
        for (int row = 0; row < rows; ++row) {
            const std::uint8_t* line = frame->data[plane] + row * frame->linesize[plane];
            for (int x = 0; x < frame->linesize[plane]; ++x) {
                if (line[x] != value) return false;
            }
        }
    }
    return true;
}

TEST(DataVideo, PicturesMadeWhileOthersComeAndGoNeverShareTheirPlanes) {
    // Buffers of released pictures are used again; live pictures must keep theirs.
    std::vector<boost::intrusive_ptr<IDataVideo>> live;
    for (int round = 0; round < 40; ++round) {
        // Two widths in turn, 64 on every third round, so that buffers of different sizes are
        // released and requested.
        const unsigned width = round % 3 == 0 ? 64 : 32;
        auto picture = DataVideoFF::Create(PIX_FMT_YUV420P, width, 24, 1, 1);
        Paint(*picture, static_cast<std::uint8_t>(round));
        live.push_back(picture);
        if (round % 2 == 1) live.erase(live.begin());  // one of the older ones goes
        // Removes the older half, rounded down, so a list with one picture keeps it and the list
        // never runs empty.
        if (round % 5 == 4) live.erase(live.begin(), live.begin() + live.size() / 2);  // a burst goes
    }
    ASSERT_FALSE(live.empty());
    for (const auto& picture : live) {
        const std::uint8_t painted = picture->GetAVFrame()->data[0][0];
        EXPECT_TRUE(PaintedWith(*picture, painted)) << "picture painted " << int(painted);
    }
}

}  // namespace
}  // namespace Vexmor::Proc
