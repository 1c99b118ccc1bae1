#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Vexmor::Host {

constexpr std::uint8_t PAGE_CONTINUED = 0x01;
constexpr std::uint8_t PAGE_ENDS_STREAM = 0x04;

// One page of an Ogg file, read from the file itself: libavformat keeps no
// page's granule or lacing once it has handed the packets out.
struct OggPage {
    std::int64_t granule = -1;
    std::uint8_t flags = 0;
    std::uint32_t serial = 0;
    // The page's number in its stream: a page missing before it shows as a step of more than one.
    std::uint32_t sequence = 0;
    std::vector<std::uint8_t> lacing;
    std::vector<std::uint8_t> body;
    // Whether its checksum holds: libavformat's reader skips a page whose checksum fails.
    bool intact = false;
    // The bytes from the page's start to its end.
    std::int64_t Size() const;
};

// A page holds at most 255 segments of 255 bytes after its header.
constexpr std::int64_t LARGEST_PAGE = 27 + 255 + 255 * 255;

// The page that data begins with; none where no whole page does.
std::optional<OggPage> ParsePage(const std::uint8_t* data, std::size_t size);
// Up to count bytes of the file from position (fewer at its end).
std::vector<std::uint8_t> ReadBytes(const std::string& path, std::int64_t position, std::int64_t count);
// The Ogg page that starts at a byte of the file; none where no page starts.
std::optional<OggPage> ReadPageAt(const std::string& path, std::int64_t position);

// A packet's bytes in a page's body; whether it began on an earlier page,
// whether it ends on this one.
struct PagePacket {
    std::size_t offset = 0;
    std::size_t size = 0;
    bool continued = false;
    bool complete = false;
};

std::vector<PagePacket> PacketsOf(const OggPage& page);

}  // namespace Vexmor::Host
