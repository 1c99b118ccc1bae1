#include "VorbisLinkClock.h"

#include "OggPage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

namespace Vexmor::Host {
namespace {

bool IsHeader(const AVPacket& packet) {
    return packet.size >= 7 && (packet.data[0] & 1) && std::memcmp(packet.data + 1, "vorbis", 6) == 0;
}

// The three headers laced the Xiph way, as the parser takes them.
std::vector<std::uint8_t> LacedHeaders(const std::string& identification, const std::string& comment,
                                       const AVPacket& setup) {
    std::vector<std::uint8_t> laced{2};
    for (std::size_t size : {identification.size(), comment.size()}) {
        for (; size >= 255; size -= 255) laced.push_back(255);
        laced.push_back(static_cast<std::uint8_t>(size));
    }
    laced.insert(laced.end(), identification.begin(), identification.end());
    laced.insert(laced.end(), comment.begin(), comment.end());
    laced.insert(laced.end(), setup.data, setup.data + setup.size);
    return laced;
}

// Where the identification header lies in the headers of a stream's
// extradata, laced the Xiph way or with 16-bit sizes; -1 when it does not.
int IdentificationOffset(const std::uint8_t* extradata, int size) {
    constexpr int ID_HEADER_SIZE = 30;
    if (size >= 2 + ID_HEADER_SIZE && extradata[0] == 0 && extradata[1] == ID_HEADER_SIZE) return 2;
    if (size < 1 || extradata[0] != 2) return -1;
    int at = 1;
    for (int header = 0; header < 2; ++header) {
        while (at < size && extradata[at] == 255) ++at;
        if (at++ >= size) return -1;
    }
    return at;
}

}  // namespace

int VorbisIdentificationRate(const std::uint8_t* header, int size) {
    constexpr int ID_HEADER_SIZE = 30;
    if (!header || size < ID_HEADER_SIZE || std::memcmp(header, "\x01vorbis", 7) != 0) return 0;
    const std::uint8_t* rate = header + 12;
    const std::uint32_t value = rate[0] | rate[1] << 8 | rate[2] << 16 | static_cast<std::uint32_t>(rate[3]) << 24;
    return value > 0 && value <= static_cast<std::uint32_t>(INT32_MAX) ? static_cast<int>(value) : 0;
}

void VorbisLinkClock::StartWithHeaders(const std::uint8_t* extradata, int size) {
    m_parser.reset(extradata && size > 0 ? av_vorbis_parse_init(extradata, size) : nullptr);
    m_next = INT64_MIN;
    const int offset = m_parser ? IdentificationOffset(extradata, size) : -1;
    m_startRate = offset >= 0 ? VorbisIdentificationRate(extradata + offset, size - offset) : 0;
}

void VorbisLinkClock::Restamp(AVPacket& packet, const std::string& path) {
    if (IsHeader(packet)) {
        FollowHeader(packet);
        // A header holds no samples: the link's timeline starts at its audio.
        packet.pts = AV_NOPTS_VALUE;
        packet.dts = AV_NOPTS_VALUE;
        return;
    }
    if (!m_parser || packet.size <= 0) return;
    if (m_next == INT64_MIN) StartLink(packet, path);
    const int duration = av_vorbis_parse_frame(m_parser.get(), packet.data, packet.size);
    // libavformat marks such a packet corrupt; the decoder tells what it holds.
    if (duration <= 0) return;
    packet.duration = TrimmedDuration(packet, duration, path);
    packet.pts = m_next;
    packet.dts = m_next;
    m_next += duration;
}

// A new identification header starts a link; its setup header completes it.
void VorbisLinkClock::FollowHeader(const AVPacket& packet) {
    const std::string bytes(reinterpret_cast<const char*>(packet.data), static_cast<std::size_t>(packet.size));
    switch (packet.data[0]) {
        case 1:
            m_identification = bytes;
            m_comment.clear();
            m_parser.reset();
            m_next = INT64_MIN;
            break;
        case 3:
            m_comment = bytes;
            break;
        case 5: {
            if (m_identification.empty() || m_comment.empty()) return;
            const std::vector<std::uint8_t> laced = LacedHeaders(m_identification, m_comment, packet);
            m_parser.reset(av_vorbis_parse_init(laced.data(), static_cast<int>(laced.size())));
            break;
        }
        default:
            break;
    }
}

void VorbisLinkClock::StartLink(const AVPacket& packet, const std::string& path) {
    const std::int64_t start = FirstPageStart(packet.pos, path);
    m_next = start != INT64_MIN ? start : packet.pts != AV_NOPTS_VALUE ? packet.pts : 0;
    av_vorbis_parse_reset(m_parser.get());
}

// The first page's packets end at its granule: the link starts their
// durations before it. INT64_MIN where the page does not tell.
std::int64_t VorbisLinkClock::FirstPageStart(std::int64_t position, const std::string& path) {
    const std::optional<OggPage> page = ReadPageAt(path, position);
    if (!page || page->granule < 0 || (page->flags & PAGE_ENDS_STREAM)) return INT64_MIN;
    av_vorbis_parse_reset(m_parser.get());
    std::int64_t total = 0;
    std::size_t begin = 0;
    std::size_t at = 0;
    bool continued = (page->flags & PAGE_CONTINUED) != 0;
    for (const std::uint8_t segment : page->lacing) {
        at += segment;
        if (segment == 255) continue;
        if (!continued) {
            const int duration = av_vorbis_parse_frame(m_parser.get(), page->body.data() + begin, static_cast<int>(at - begin));
            if (duration < 0) return INT64_MIN;
            total += duration;
        }
        continued = false;
        begin = at;
    }
    return page->granule - total;
}

// libavformat trims the end of a link's last packet by the first link's
// durations; where the link's own durations trim less, less is trimmed. A
// trim longer than the packet, which the decoder ignores, trims nothing.
int VorbisLinkClock::TrimmedDuration(AVPacket& packet, int duration, const std::string& path) const {
    std::size_t size = 0;
    std::uint8_t* skip = av_packet_get_side_data(&packet, AV_PKT_DATA_SKIP_SAMPLES, &size);
    if (!skip || size < 10) return duration;
    const std::uint32_t trimmed = skip[4] | skip[5] << 8 | skip[6] << 16 | static_cast<std::uint32_t>(skip[7]) << 24;
    if (trimmed == 0) return duration;
    const std::optional<OggPage> page = ReadPageAt(path, packet.pos);
    if (!page || !(page->flags & PAGE_ENDS_STREAM) || page->granule < 0) return duration;
    const std::int64_t own = std::max<std::int64_t>(m_next + duration - page->granule, 0);
    const std::int64_t honoured = trimmed <= static_cast<std::uint32_t>(duration) ? trimmed : 0;
    const std::int64_t trim = std::min<std::int64_t>(own, honoured);
    for (int i = 0; i < 4; ++i) skip[4 + i] = static_cast<std::uint8_t>(trim >> (8 * i));
    return static_cast<int>(std::max<std::int64_t>(duration - trim, 0));
}

}  // namespace Vexmor::Host
