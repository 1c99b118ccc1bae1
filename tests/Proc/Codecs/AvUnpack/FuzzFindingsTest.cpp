// What the fuzz targets found, as small cases on fixture packets: the first
// pictures of a clip with their times, then one picture whose time the case
// sets, through a parent stream into StreamDecoderVideo. The pictures must
// come in order and tile the timeline from 0.
#include <cstdint>
#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>
#include <gtest/gtest.h>

#include <BaseApi/Property.h>
#include <BaseApi/RefCount.h>
#include <support/DecodedStreams.h>
#include <support/TestMedia.h>

#include "VideoClip.h"

namespace Vexmor::Proc::Codec {
namespace {
namespace vt = ::Vexmor::Test;

// Hands out the packets it was given, as a demuxer would.
class PacketList final : public IStreamRaw {
    VEXMOR_IMPLEMENT_REFCOUNT();

public:
    PacketList(std::vector<boost::intrusive_ptr<IDataPacket>> packets,
               boost::intrusive_ptr<Conf::IFormatCodec> description, std::int64_t duration)
        : m_packets(std::move(packets)), m_description(std::move(description)), m_duration(duration) {}

    // Packets go out once each in list order; past the last one each call gives null, which is the
    // end of input.
    boost::intrusive_ptr<const IDataPacket> ReadPacket() override {
        return m_next < m_packets.size() ? m_packets[m_next++] : nullptr;
    }
    MediaType GetMediaType() const override { return MEDIA_TYPE_VIDEO; }
    void SetProperties(const Core::Property&) override {}
    Core::Property GetProperties() const override { return Core::Property(); }
    std::int64_t GetDuration() const override { return m_duration; }
    std::int64_t GetPosition() override { return INT64_MIN; }
    // Packets leave only through ReadPacket; this gives nothing and does not move m_next.
    boost::intrusive_ptr<IData> Read() override { return nullptr; }
    // Goes back to the first packet whatever the target, so the stream above meets the earlier
    // pictures again and has to start at the target itself.
    void Seek(std::int64_t, boost::intrusive_ptr<IStream>) override { m_next = 0; }
    Core::Property ParentQuery(const Core::Property&) override { return Core::Property(); }
    // The rewind in Seek is already the whole seek.
    bool CompleteSeek() override { return true; }
    boost::intrusive_ptr<Conf::IFormatCodec> GetFormatCodecBase() override { return m_description; }
    Core::Property GetStatistic() override { return Core::Property(); }
    void Stop() override {}
    bool IsStopped() const override { return false; }
    void Close() override {}

private:
    std::vector<boost::intrusive_ptr<IDataPacket>> m_packets;
    boost::intrusive_ptr<Conf::IFormatCodec> m_description;
    std::int64_t m_duration;
    std::size_t m_next = 0;
};

struct Finding {
    const char* name;
    const char* file;
    // The clip must hold one more than this, as the retimed packet is the next one read from it.
    int packets;             // taken from the clip with their own times
    std::int64_t lastTime;   // time of the one packet after them (pts and dts)
    std::int64_t seek;       // where to seek first; 0: no seek
};

constexpr std::int64_t NONE = INT64_MIN;

// Times are set against a stated duration of 2'000'000: -15'832'448 lies well before the start,
// and 43'980'465'111'480'000 so far past the end that filling up to it in steps of 40'000 would
// take about 1.1e12 pictures.
const Finding FINDINGS[] = {
    {"PictureTimedBeforeTheStartAfterOthers", "mjpeg.avi", 6, -15'832'448, 0},
    {"PictureTimedNearInt64MinAfterOthers", "mjpeg.avi", 6, -7'776'961'582'822'388'416, 0},
    {"PictureWithoutATimeAfterOthers", "mjpeg.avi", 6, NONE, 0},
    {"PictureWithoutATimeAfterOthersAfterASeek", "mpeg4_packed.avi", 12, NONE, 400'000},
    {"PictureTimedFarPastTheEndAfterOthers", "mjpeg.avi", 6, 43'980'465'111'480'000, 0},
    {"PictureTimedFarPastTheEndAfterASeek", "mpeg4_packed.avi", 12, 43'980'465'111'480'000, 400'000},
};

// The clone refers to the same payload, so only the times change and the clip's packet stays as it
// was. The clone is freed here once the new packet is made.
boost::intrusive_ptr<IDataPacket> Retimed(const IDataPacket& packet, std::int64_t time) {
    AVPacket* copy = av_packet_clone(packet.GetAVPacket());
    auto retimed = DataPacketFF::Create(copy, time, time, packet.GetDuration(), packet.IsKeyFrame());
    av_packet_free(&copy);
    return retimed;
}

class FuzzFindingsTest : public ::testing::TestWithParam<Finding> {};

TEST_P(FuzzFindingsTest, PicturesComeInOrderAndTileTheTimeline) {
    const Finding& finding = GetParam();
    vt::VideoClip clip(vt::MediaPath(finding.file));
    std::vector<boost::intrusive_ptr<IDataPacket>> packets;
    for (int i = 0; i < finding.packets; ++i) packets.push_back(clip.NextPacket());
    // The payload is the one that really follows in the clip, so only its time is out of place.
    packets.push_back(Retimed(*clip.NextPacket(), finding.lastTime));
    auto stream = vt::OpenDecoded(new PacketList(packets, clip.Describe(), 2'000'000));

    if (finding.seek) {
        stream->Seek(finding.seek, nullptr);
        stream->CompleteSeek();
    }
    // After a seek the first picture must start exactly at the target, not at the picture before
    // it.
    std::int64_t expected = finding.seek;
    int count = 0;
    while (const boost::intrusive_ptr<IData> picture = stream->Read()) {
        // With at most 13 packets going in, this stops a run of endless repeats instead of letting
        // the test hang.
        ASSERT_LT(++count, 1000) << "does not end";
        ASSERT_EQ(picture->GetTime(), expected) << "picture " << count;
        // A picture of no length would leave the expected time where it is; a positive one makes
        // the times strictly rise.
        ASSERT_GT(picture->GetDuration(), 0) << "picture " << count;
        expected = picture->GetTime() + picture->GetDuration();
    }
    // A stream without pictures would pass the loop unchecked.
    EXPECT_GT(count, 0);
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Finding.
void PrintTo(const Finding& finding, std::ostream* out) { *out << finding.name; }

// The names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Findings, FuzzFindingsTest, ::testing::ValuesIn(FINDINGS),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Vexmor::Proc::Codec
