// The timeline report's totals on the extremes that fuzzing reached.
#include <Codecs/CodecBase/TimelineReport.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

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

// The host asks for statistics while the reading thread adds and lengthens
// events, each new one growing the entries (ThreadSanitizer runs the unit label).
TEST(TimelineReport, ReadsWhileEventsAreAddedOnAnotherThreadSeeWholeEntries) {
    TimelineReport report;
    std::atomic<bool> counting{true};
    std::thread reader([&] {
        while (counting) {
            const Core::Property record = report.ToProperty();
            for (const Core::Property& child : record.GetChildren()) ASSERT_FALSE(child.GetName().empty());
        }
    });
    for (int event = 0; event < 500; ++event) {
        report.Count("event " + std::to_string(event), 1);
        report.Lengthen("event " + std::to_string(event), 2);
    }
    counting = false;
    reader.join();
    EXPECT_EQ(report.ToProperty()["event 499"].GetInt64(), 1);
    EXPECT_EQ(report.ToProperty()["event 499 duration"].GetInt64(), 3);
}

}  // namespace
}  // namespace Vexmor::Proc::Codec
