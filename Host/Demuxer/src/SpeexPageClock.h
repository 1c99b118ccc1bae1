#pragma once

#include <cstdint>
#include <string>

extern "C" {
#include <libavcodec/packet.h>
}

namespace Vexmor::Host {

// The times of an Ogg Speex stream, from its pages' granules: libavformat
// times the packets read after a seek by whole packets wrong (the first
// landed 0.12-0.3 s off), as it counts from where its search for the page
// stopped. Every packet lasts the header's frames per packet of its frame
// size; the first one after a start or a seek is placed by its page, whose
// granule is where the page's last complete packet ends.
class SpeexPageClock {
public:
    // The stream's header, as its extradata holds it.
    void StartWithHeader(const std::uint8_t* extradata, int size);
    // After a seek: the next packet is placed by its page again.
    void Restart() { m_next = INT64_MIN; }
    // Takes a packet of the stream, timed in samples; path is the file, read
    // again for the page a packet lies on.
    void Restamp(AVPacket& packet, const std::string& path);

private:
    std::int64_t PageTime(const AVPacket& packet, const std::string& path) const;
    std::int64_t PreviousGranule(const std::string& path, std::int64_t position, std::uint32_t serial,
                                 std::uint32_t sequence) const;

    std::int64_t m_packetSamples = 0;
    // Where the next packet starts, in samples; INT64_MIN: placed by its page.
    std::int64_t m_next = INT64_MIN;
};

}  // namespace Vexmor::Host
