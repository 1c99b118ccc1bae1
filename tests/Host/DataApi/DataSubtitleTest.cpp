#include <DataApi/DataFF.h>

#include <cstring>

extern "C" {
#include <libavutil/mem.h>
}

#include <gtest/gtest.h>

namespace Vexmor::Proc {
namespace {

// A decoded-looking subtitle whose memory comes from FFmpeg's allocator, as the decoder's does.
AVSubtitle TwoRectangles() {
    AVSubtitle subtitle{};
    subtitle.pts = 10000000;
    subtitle.start_display_time = 500;
    subtitle.end_display_time = 2500;
    subtitle.num_rects = 2;
    subtitle.rects = static_cast<AVSubtitleRect**>(av_calloc(2, sizeof(AVSubtitleRect*)));
    for (unsigned i = 0; i < 2; ++i) {
        subtitle.rects[i] = static_cast<AVSubtitleRect*>(av_mallocz(sizeof(AVSubtitleRect)));
        subtitle.rects[i]->type = SUBTITLE_ASS;
        subtitle.rects[i]->ass = av_strdup(i == 0 ? "first" : "second");
    }
    return subtitle;
}

TEST(DataSubtitle, TakesOverTheRectanglesAndLeavesTheCallerWithout) {
    AVSubtitle subtitle = TwoRectangles();
    AVSubtitleRect** rects = subtitle.rects;
    auto item = DataSubtitleFF::Create(subtitle);
    EXPECT_EQ(subtitle.num_rects, 0u);
    EXPECT_EQ(subtitle.rects, nullptr);
    avsubtitle_free(&subtitle);  // what a caller may do afterwards: frees nothing of the item's

    const AVSubtitle& held = item->GetSubtitle();
    ASSERT_EQ(held.num_rects, 2u);
    EXPECT_EQ(held.rects, rects);
    EXPECT_STREQ(held.rects[1]->ass, "second");
    item.reset();  // frees the rectangles once; a sanitizer build checks there is no second free
}

TEST(DataSubtitle, TimesComeFromThePtsAndTheDisplayTimes) {
    AVSubtitle subtitle = TwoRectangles();
    auto item = DataSubtitleFF::Create(subtitle);
    EXPECT_EQ(item->GetTime(), 10500000);
    EXPECT_EQ(item->GetDuration(), 2000000);
    item->CutBegin(500000);
    EXPECT_EQ(item->GetTime(), 11000000);
    EXPECT_EQ(item->GetDuration(), 1500000);

    AVSubtitle untimed{};
    untimed.pts = AV_NOPTS_VALUE;
    auto empty = DataSubtitleFF::Create(untimed);
    EXPECT_EQ(empty->GetTime(), INT64_MIN);
    EXPECT_EQ(empty->GetSubtitle().num_rects, 0u);
}

}  // namespace
}  // namespace Vexmor::Proc
