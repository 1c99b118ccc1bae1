#include "SpeexPageClock.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "OggPage.h"

namespace Vexmor::Host {
namespace {

constexpr int HEADER_SIZE = 80;
constexpr int FRAME_SIZE_AT = 56;
constexpr int FRAMES_PER_PACKET_AT = 64;

std::int64_t Int32At(const std::uint8_t* bytes) {
    return static_cast<std::int32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24);
}

}  // namespace

void SpeexPageClock::StartWithHeader(const std::uint8_t* extradata, int size) {
    m_packetSamples = 0;
    m_next = INT64_MIN;
    if (!extradata || size < HEADER_SIZE || std::memcmp(extradata, "Speex   ", 8) != 0) return;
    const std::int64_t frameSize = Int32At(extradata + FRAME_SIZE_AT);
    const std::int64_t frames = std::max<std::int64_t>(Int32At(extradata + FRAMES_PER_PACKET_AT), 1);
    // The format's frames hold 160 to 640 samples; anything else is not believed.
    if (frameSize <= 0 || frameSize > 640 || frames > 10) return;
    m_packetSamples = frameSize * frames;
}

void SpeexPageClock::Restamp(AVPacket& packet, const std::string& path) {
    if (m_packetSamples <= 0 || packet.size <= 0) return;
    if (m_next == INT64_MIN) m_next = PageTime(packet, path);
    if (m_next == INT64_MIN) return;
    packet.pts = m_next;
    packet.dts = m_next;
    m_next += m_packetSamples;
}

// Where the packet starts by its page: the page's granule less the packets
// that complete on the page from it on; on the stream's last page, whose
// granule trims the last packet, the page before's granule and the packets
// before it. INT64_MIN where the pages do not tell.
std::int64_t SpeexPageClock::PageTime(const AVPacket& packet, const std::string& path) const {
    const std::optional<OggPage> page = ReadPageAt(path, packet.pos);
    if (!page || page->granule < 0) return INT64_MIN;
    const std::vector<PagePacket> packets = PacketsOf(*page);
    std::int64_t complete = 0;
    std::int64_t index = -1;
    for (const PagePacket& candidate : packets) {
        if (!candidate.complete) break;
        const bool same = !candidate.continued && candidate.size == static_cast<std::size_t>(packet.size) &&
                          std::memcmp(page->body.data() + candidate.offset, packet.data, candidate.size) == 0;
        if (same && index < 0) index = complete;
        ++complete;
    }
    if (index < 0) return INT64_MIN;
    if (!(page->flags & PAGE_ENDS_STREAM)) return page->granule - (complete - index) * m_packetSamples;
    const std::int64_t before = PreviousGranule(path, packet.pos, page->serial, page->sequence);
    return before == INT64_MIN ? INT64_MIN : before + index * m_packetSamples;
}

// The granule of the stream's page before the one of number sequence at
// position, found among the bytes a page can span; INT64_MIN where that page
// is missing, damaged or ends no packet.
std::int64_t SpeexPageClock::PreviousGranule(const std::string& path, std::int64_t position, std::uint32_t serial,
                                             std::uint32_t sequence) const {
    const std::int64_t from = std::max<std::int64_t>(position - LARGEST_PAGE, 0);
    const std::vector<std::uint8_t> bytes = ReadBytes(path, from, position - from);
    std::int64_t granule = INT64_MIN;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::optional<OggPage> page = ParsePage(bytes.data() + at, bytes.size() - at);
        if (!page) {
            ++at;
            continue;
        }
        // Only the stream's page just before counts, whole: where one was
        // lost or damaged, its granule does not say where the next page's packets begin.
        if (page->serial == serial && page->sequence + 1 == sequence) {
            granule = page->intact && page->granule >= 0 ? page->granule : INT64_MIN;
        }
        at += static_cast<std::size_t>(page->Size());
    }
    return granule;
}

}  // namespace Vexmor::Host
