#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include <Demuxer/Demuxer.h>
#include <StreamApi/Data.h>

namespace Vexmor::Test {

// What a test compares of a packet.
struct PacketSummary {
    std::int64_t time = INT64_MIN;
    std::int64_t decodeTime = INT64_MIN;
    std::int64_t duration = INT64_MIN;
    int size = 0;
    bool keyFrame = false;

    bool operator==(const PacketSummary& other) const {
        return time == other.time && decodeTime == other.decodeTime && duration == other.duration &&
               size == other.size && keyFrame == other.keyFrame;
    }
};

PacketSummary Summarise(const Proc::IDataPacket& packet);

// Every packet of the file per stream, read with plain libavformat and put on
// the file's timeline (its start time at 0): what the demuxer must hand out.
std::vector<std::vector<PacketSummary>> ReferencePackets(const std::string& path);

// Reads every stream to its end, one packet of each in turn.
std::vector<std::vector<PacketSummary>> ReadRoundRobin(
    const std::vector<boost::intrusive_ptr<Proc::IStreamRaw>>& streams);

std::vector<PacketSummary> ReadAll(Proc::IStreamRaw& stream);

// Files whose times restart or leap, which the demuxer lays on one timeline.
bool IsJoinedFile(const std::string& file);

// The packets with their times and durations left out (a chained link's are
// in its own time base, which libavformat does not give).
std::vector<PacketSummary> WithoutTimes(std::vector<PacketSummary> packets);

// The message a host exception carries.
std::string MessageOf(const std::exception& error);

}  // namespace Vexmor::Test
