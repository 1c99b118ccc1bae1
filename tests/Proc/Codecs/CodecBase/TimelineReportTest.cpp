// The timeline report's totals on the extremes that fuzzing reached.
#include <Codecs/CodecBase/TimelineReport.h>

#include <cstdint>

#include <gtest/gtest.h>

namespace Vexmor::Proc::Codec {
namespace {

// Found by fuzzing: two pictures held over gaps of 6e18 us overflowed the sum (UBSan).
TEST(TimelineReport, TotalDurationSaturatesInsteadOfOverflowing) {
    TimelineReport report;
    report.Count("held", 6'359'219'146'432'930'752);
    report.Count("held", 6'359'219'146'432'530'752);
    report.Count("held", -5);
    const Core::Property record = report.ToProperty();
    EXPECT_EQ(record["held"].GetInt64(), 3);
    EXPECT_EQ(record["held duration"].GetInt64(), INT64_MAX);
}

}  // namespace
}  // namespace Vexmor::Proc::Codec
