#pragma once

#include <cstdint>
#include <memory>
#include <string>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/avutil.h>
#include <libavcodec/vorbis_parser.h>
}

namespace Vexmor::Host {

// The sample rate a Vorbis identification header names; 0 for any other packet.
int VorbisIdentificationRate(const std::uint8_t* header, int size);

// The times of a later link of a chained Ogg Vorbis stream, from the link's
// own headers: libavformat measures its packets with the first link's block
// sizes, so that their times drift inside every page when the block sizes
// differ (a link at another rate), and a link's last packet may come with a
// negative duration wrapped to 32 bits. Every link is restamped the way
// libavformat stamps a first link: its first page ends at the page's granule,
// and each packet lasts what its own modes say.
class VorbisLinkClock {
public:
    // The first link's headers, as the stream's extradata holds them.
    void StartWithHeaders(const std::uint8_t* extradata, int size);
    // Takes a packet of the stream, a header or audio; path is the file, read
    // again for the page a link's audio starts on.
    void Restamp(AVPacket& packet, const std::string& path);
    // The rate of the headers StartWithHeaders took, which count the first
    // link's packets whatever the stream's time base says; 0 when unknown.
    int StartRate() const { return m_startRate; }

private:
    struct ParserDeleter {
        void operator()(AVVorbisParseContext* parser) const { av_vorbis_parse_free(&parser); }
    };

    void FollowHeader(const AVPacket& packet);
    void StartLink(const AVPacket& packet, const std::string& path);
    std::int64_t FirstPageStart(std::int64_t position, const std::string& path);
    int TrimmedDuration(AVPacket& packet, int duration, const std::string& path) const;

    std::string m_identification;
    std::string m_comment;
    std::unique_ptr<AVVorbisParseContext, ParserDeleter> m_parser;
    // Where the link's next packet starts, in its samples; INT64_MIN before its first.
    std::int64_t m_next = INT64_MIN;
    int m_startRate = 0;
};

}  // namespace Vexmor::Host
