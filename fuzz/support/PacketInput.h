#pragma once

// The input of the per-kind packet targets: a codec picked by the first byte,
// a few stream parameters, seeks, then packets with their times, fed through
// a parent stream of the host's packets straight into a stream decoder, so
// that the plug-in's own logic is reached without a valid container.
//
// Layout (little endian):
//   u8  codec       index into the target's codec table (modulo its size)
//   u8  flags       bit 0: a duration follows; bits 1-2: number of seeks;
//                   bits 3-4: stream time base (1/90000, 1/1000, 1/25, 1/1000000)
//   u32 param0      video: width;  audio: sample rate
//   u32 param1      video: height; audio: channels
//   u16 size, bytes the codec's extradata (cut to what is left)
//   [i64 duration]  microseconds
//   i64 seek...     microseconds
//   then packets until the input ends:
//   u8  flags       bit 0: key frame; bit 1: no pts; bit 2: no dts;
//                   bit 3: no duration; bit 4: the pts step is in units of 2^32 µs
//   i32 pts step    from the previous packet's pts (microseconds)
//   i32 dts lag     dts = pts - lag
//   u32 duration    microseconds
//   u32 size        payload bytes (cut to what is left)
//   payload

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace Vexmor::Fuzz {

struct PacketRecord {
    bool key = false;
    std::int64_t pts = INT64_MIN;
    std::int64_t dts = INT64_MIN;
    std::int64_t duration = INT64_MIN;
    const std::uint8_t* payload = nullptr;
    std::size_t size = 0;
};

struct PacketInput {
    unsigned codec = 0;
    unsigned timeBaseChoice = 0;
    std::uint32_t param0 = 0;
    std::uint32_t param1 = 0;
    const std::uint8_t* extradata = nullptr;
    std::size_t extradataSize = 0;
    std::int64_t duration = INT64_MIN;
    std::vector<std::int64_t> seeks;
    std::vector<PacketRecord> packets;
};

constexpr unsigned FLAG_DURATION = 1;
constexpr unsigned SEEKS_SHIFT = 1;
constexpr unsigned TIME_BASE_SHIFT = 3;
constexpr unsigned PACKET_KEY = 1, PACKET_NO_PTS = 2, PACKET_NO_DTS = 4, PACKET_NO_DURATION = 8, PACKET_FAR = 16;

class ByteReader {
public:
    ByteReader(const std::uint8_t* data, std::size_t size) : m_data(data), m_left(size) {}

    bool Empty() const { return m_left == 0; }
    template <class T>
    bool Take(T& value) {
        if (m_left < sizeof(T)) return false;
        std::memcpy(&value, m_data, sizeof(T));
        Skip(sizeof(T));
        return true;
    }
    const std::uint8_t* TakeBytes(std::size_t& size) {
        if (size > m_left) size = m_left;
        const std::uint8_t* bytes = m_data;
        Skip(size);
        return bytes;
    }

private:
    void Skip(std::size_t n) {
        m_data += n;
        m_left -= n;
    }
    const std::uint8_t* m_data;
    std::size_t m_left;
};

// Wrapping sums: the fuzzer is meant to reach times near the int64 limits.
inline std::int64_t WrappingAdd(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

// False when the header is incomplete.
inline bool ParsePacketInput(const std::uint8_t* data, std::size_t size, PacketInput& input) {
    ByteReader reader(data, size);
    std::uint8_t codec = 0, flags = 0;
    if (!reader.Take(codec) || !reader.Take(flags) || !reader.Take(input.param0) || !reader.Take(input.param1)) {
        return false;
    }
    std::uint16_t extradataSize = 0;
    if (!reader.Take(extradataSize)) return false;
    input.extradataSize = extradataSize;
    input.extradata = reader.TakeBytes(input.extradataSize);
    input.codec = codec;
    input.timeBaseChoice = (flags >> TIME_BASE_SHIFT) & 3;
    if ((flags & FLAG_DURATION) && !reader.Take(input.duration)) return false;
    for (unsigned i = 0; i < ((flags >> SEEKS_SHIFT) & 3u); ++i) {
        std::int64_t seek = 0;
        if (!reader.Take(seek)) return false;
        input.seeks.push_back(seek);
    }
    std::int64_t pts = 0;
    while (!reader.Empty()) {
        std::uint8_t packetFlags = 0;
        std::int32_t step = 0, lag = 0;
        std::uint32_t duration = 0, payloadSize = 0;
        if (!reader.Take(packetFlags) || !reader.Take(step) || !reader.Take(lag) || !reader.Take(duration) ||
            !reader.Take(payloadSize)) {
            break;
        }
        PacketRecord record;
        record.key = packetFlags & PACKET_KEY;
        const std::int64_t scaled = (packetFlags & PACKET_FAR) ? static_cast<std::int64_t>(step) * (INT64_C(1) << 32)
                                                               : step;
        pts = WrappingAdd(pts, scaled);
        if (!(packetFlags & PACKET_NO_PTS)) record.pts = pts;
        if (!(packetFlags & PACKET_NO_DTS)) record.dts = WrappingAdd(pts, -static_cast<std::int64_t>(lag));
        if (!(packetFlags & PACKET_NO_DURATION)) record.duration = duration;
        std::size_t bytes = payloadSize;
        record.payload = reader.TakeBytes(bytes);
        record.size = bytes;
        input.packets.push_back(record);
    }
    return true;
}

// The writing side, for the seed maker.
class PacketInputWriter {
public:
    PacketInputWriter(unsigned codec, unsigned timeBaseChoice, std::uint32_t param0, std::uint32_t param1,
                      const std::uint8_t* extradata, std::uint16_t extradataSize, std::int64_t duration,
                      const std::vector<std::int64_t>& seeks) {
        std::uint8_t flags = static_cast<std::uint8_t>((timeBaseChoice & 3) << TIME_BASE_SHIFT);
        if (duration != INT64_MIN) flags |= FLAG_DURATION;
        flags |= static_cast<std::uint8_t>((seeks.size() & 3) << SEEKS_SHIFT);
        Put(static_cast<std::uint8_t>(codec));
        Put(flags);
        Put(param0);
        Put(param1);
        Put(extradataSize);
        if (extradataSize) m_bytes.insert(m_bytes.end(), extradata, extradata + extradataSize);
        if (duration != INT64_MIN) Put(duration);
        for (std::size_t i = 0; i < (seeks.size() & 3); ++i) Put(seeks[i]);
    }

    void Packet(bool key, std::int64_t pts, std::int64_t dts, std::int64_t duration, const std::uint8_t* payload,
                std::uint32_t size) {
        std::uint8_t flags = key ? PACKET_KEY : 0;
        if (pts == INT64_MIN) flags |= PACKET_NO_PTS;
        if (dts == INT64_MIN) flags |= PACKET_NO_DTS;
        if (duration == INT64_MIN || duration < 0) flags |= PACKET_NO_DURATION;
        const std::int64_t time = pts == INT64_MIN ? m_pts : pts;
        Put(flags);
        Put(static_cast<std::int32_t>(time - m_pts));
        Put(static_cast<std::int32_t>(dts == INT64_MIN ? 0 : time - dts));
        Put(static_cast<std::uint32_t>(duration < 0 ? 0 : duration));
        Put(size);
        m_bytes.insert(m_bytes.end(), payload, payload + size);
        m_pts = time;
    }

    const std::vector<std::uint8_t>& Bytes() const { return m_bytes; }

private:
    template <class T>
    void Put(T value) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);
        m_bytes.insert(m_bytes.end(), bytes, bytes + sizeof(T));
    }
    std::vector<std::uint8_t> m_bytes;
    std::int64_t m_pts = 0;
};

}  // namespace Vexmor::Fuzz
