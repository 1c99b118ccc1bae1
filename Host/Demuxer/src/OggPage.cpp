/*
 * Takes Ogg pages apart straight from the file's bytes. A read at a byte position fetches enough
 * for the largest page, the parser checks that a whole page lies there and copies its header
 * fields, lacing and body, and the lacing then yields the packets. Nothing is kept between calls:
 * each read opens the file anew, and a failed one shows as an empty result.
 */
#include "OggPage.h"

#include <cstdio>
#include <cstring>
#include <memory>

extern "C" {
#include <libavutil/crc.h>
}

namespace Vexmor::Host {
namespace {

constexpr std::size_t PAGE_HEADER_SIZE = 27;

std::uint64_t LittleEndian(const std::uint8_t* bytes, int count) {
    std::uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
    return value;
}

// The page's checksum: the format's CRC-32 over the page with its checksum field as zeros.
bool ChecksumHolds(const std::uint8_t* page, std::size_t size) {
    constexpr std::size_t CHECKSUM_AT = 22;
    const AVCRC* table = av_crc_get_table(AV_CRC_32_IEEE);
    const std::uint8_t zeros[4] = {0, 0, 0, 0};
    std::uint32_t crc = av_crc(table, 0, page, CHECKSUM_AT);
    crc = av_crc(table, crc, zeros, sizeof zeros);
    // Needs size to cover at least the 27 header bytes, or this length would wrap; ParsePage has
    // checked that.
    crc = av_crc(table, crc, page + CHECKSUM_AT + 4, size - CHECKSUM_AT - 4);
    return crc == static_cast<std::uint32_t>(LittleEndian(page + CHECKSUM_AT, 4));
}

}  // namespace

std::int64_t OggPage::Size() const {
    return static_cast<std::int64_t>(PAGE_HEADER_SIZE + lacing.size() + body.size());
}

std::optional<OggPage> ParsePage(const std::uint8_t* data, std::size_t size) {
    if (size < PAGE_HEADER_SIZE || std::memcmp(data, "OggS", 4) != 0 || data[4] != 0) return std::nullopt;
    OggPage page;
    page.flags = data[5];
    // Eight bytes of 0xFF come out as -1, the mark of a page on which no packet ends; the clocks
    // turn negative granules away.
    page.granule = static_cast<std::int64_t>(LittleEndian(data + 6, 8));
    page.serial = static_cast<std::uint32_t>(LittleEndian(data + 14, 4));
    page.sequence = static_cast<std::uint32_t>(LittleEndian(data + 18, 4));
    const std::size_t segments = data[26];
    if (size < PAGE_HEADER_SIZE + segments) return std::nullopt;
    page.lacing.assign(data + PAGE_HEADER_SIZE, data + PAGE_HEADER_SIZE + segments);
    std::size_t bodySize = 0;
    for (const std::uint8_t segment : page.lacing) bodySize += segment;
    const std::size_t bodyAt = PAGE_HEADER_SIZE + segments;
    // The subtraction cannot wrap, as header and lacing are known to fit. Bytes after the page are
    // allowed and stay out of the checksum.
    if (size - bodyAt < bodySize) return std::nullopt;
    page.body.assign(data + bodyAt, data + bodyAt + bodySize);
    page.intact = ChecksumHolds(data, bodyAt + bodySize);
    return page;
}

std::vector<std::uint8_t> ReadBytes(const std::string& path, std::int64_t position, std::int64_t count) {
    std::vector<std::uint8_t> bytes;
    if (position < 0 || count <= 0) return bytes;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file || std::fseek(file.get(), static_cast<long>(position), SEEK_SET) != 0) return bytes;
    bytes.resize(static_cast<std::size_t>(count));
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file.get()));
    return bytes;
}

std::optional<OggPage> ReadPageAt(const std::string& path, std::int64_t position) {
    const std::vector<std::uint8_t> bytes = ReadBytes(path, position, LARGEST_PAGE);
    return ParsePage(bytes.data(), bytes.size());
}

std::vector<PagePacket> PacketsOf(const OggPage& page) {
    std::vector<PagePacket> packets;
    PagePacket packet;
    packet.continued = (page.flags & PAGE_CONTINUED) != 0;
    for (const std::uint8_t segment : page.lacing) {
        packet.size += segment;
        // Lacing 255, 10, 20 gives packets of 265 and 20 bytes at offsets 0 and 265; 255, 0 ends a
        // packet of exactly 255.
        if (segment == 255) continue;
        packet.complete = true;
        packets.push_back(packet);
        packet = PagePacket{};
        packet.offset = packets.back().offset + packets.back().size;
    }
    // Lacing that stops on a 255 leaves its packet open for the next page; it is listed with
    // complete still false.
    if (packet.size > 0) packets.push_back(packet);
    return packets;
}

}  // namespace Vexmor::Host
