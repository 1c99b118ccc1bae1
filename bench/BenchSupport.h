#pragma once

// What the decoding benchmarks share: the packets of one stream read once into
// memory, and rounds in which the plug-in and a plain loop take turns.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <boost/intrusive_ptr.hpp>

extern "C" {
#include <libavformat/avformat.h>
}

#include <Demuxer/Demuxer.h>
#include <StreamApi/Stream.h>

namespace Vexmor::Bench {

// Serves packets read once into memory, so that both contenders decode the very
// same packets and no file reading is timed; the description (and with it the
// FFmpeg stream) is the demuxer's.
class ReplayStream final : public Proc::IStreamRaw {
    VEXMOR_IMPLEMENT_REFCOUNT();

public:
    ReplayStream(boost::intrusive_ptr<Proc::IStreamRaw> source,
                 std::vector<boost::intrusive_ptr<const Proc::IDataPacket>> packets)
        : m_source(std::move(source)), m_packets(std::move(packets)) {}

    void Rewind() { m_next = 0; }
    const std::vector<boost::intrusive_ptr<const Proc::IDataPacket>>& Packets() const { return m_packets; }

    boost::intrusive_ptr<const Proc::IDataPacket> ReadPacket() override {
        return m_next < m_packets.size() ? m_packets[m_next++] : nullptr;
    }
    MediaType GetMediaType() const override { return m_source->GetMediaType(); }
    void SetProperties(const Core::Property&) override {}
    Core::Property GetProperties() const override { return Core::Property(); }
    std::int64_t GetDuration() const override { return m_source->GetDuration(); }
    std::int64_t GetPosition() override { return INT64_MIN; }
    boost::intrusive_ptr<Proc::IData> Read() override { return nullptr; }
    void Seek(std::int64_t, boost::intrusive_ptr<Proc::IStream>) override { m_next = 0; }
    Core::Property ParentQuery(const Core::Property& query) override { return query; }
    bool CompleteSeek() override { return true; }
    boost::intrusive_ptr<Conf::IFormatCodec> GetFormatCodecBase() override { return m_source->GetFormatCodecBase(); }
    Core::Property GetStatistic() override { return Core::Property("ReplayStream"); }
    void Stop() override {}
    bool IsStopped() const override { return false; }
    void Close() override {}

private:
    boost::intrusive_ptr<Proc::IStreamRaw> m_source;
    std::vector<boost::intrusive_ptr<const Proc::IDataPacket>> m_packets;
    std::size_t m_next = 0;
};

// The first stream of a kind in a clip, its packets in memory.
struct LoadedStream {
    boost::intrusive_ptr<Host::Demuxer> demuxer;
    boost::intrusive_ptr<ReplayStream> replay;
    const AVStream* stream = nullptr;  // the demuxer's, for the plain loop
};

inline LoadedStream LoadStream(const std::string& clip, MediaType type) {
    LoadedStream loaded;
    loaded.demuxer = Host::Demuxer::Open(clip);
    auto source = loaded.demuxer->GetStream(static_cast<unsigned>(loaded.demuxer->FindFirstStream(type)));
    std::vector<boost::intrusive_ptr<const Proc::IDataPacket>> packets;
    while (auto packet = source->ReadPacket()) packets.push_back(packet);
    const auto& properties = source->GetFormatCodecBase()->GetInternalProperties();
    auto* format = static_cast<AVFormatContext*>(properties.get<void*>(Conf::IFormatCodec::TAG_RUNTIME_FFMPEG_CONTEXT));
    loaded.stream = format->streams[properties.get<unsigned>(Conf::IFormatCodec::TAG_RUNTIME_FFMPEG_STREAM_ID)];
    loaded.replay = new ReplayStream(source, std::move(packets));
    return loaded;
}

// Processor time of the whole process (every decoding thread), in seconds.
inline double ProcessorSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Run {
    double seconds = 1e30;
    long items = 0;
    double processorSeconds = 0;
};

// Times one decoding run (which returns the items it made), wall clock and processor time.
template <class Decode>
Run Timed(Decode decode) {
    const double processorStart = ProcessorSeconds();
    const auto start = std::chrono::steady_clock::now();
    const long items = decode();
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), items,
            ProcessorSeconds() - processorStart};
}

struct Round {
    Run plugin;
    Run plain;
};

// Rounds that alternate who goes first, so that neither profits from the other's warm caches.
template <class Plugin, class Plain>
std::vector<Round> AlternatingRounds(int rounds, Plugin plugin, Plain plain) {
    std::vector<Round> results;
    for (int round = 0; round < rounds; ++round) {
        Round result;
        if (round % 2 == 0) {
            result.plugin = Timed(plugin);
            result.plain = Timed(plain);
        } else {
            result.plain = Timed(plain);
            result.plugin = Timed(plugin);
        }
        results.push_back(result);
    }
    return results;
}

inline Run Fastest(const std::vector<Round>& rounds, Run Round::*contender) {
    Run best;
    for (const Round& round : rounds) {
        if ((round.*contender).seconds < best.seconds) best = round.*contender;
    }
    return best;
}

template <class Ratio>
double MedianRatio(const std::vector<Round>& rounds, Ratio ratio) {
    std::vector<double> ratios;
    for (const Round& round : rounds) ratios.push_back(ratio(round));
    std::sort(ratios.begin(), ratios.end());
    return ratios[ratios.size() / 2];
}

}  // namespace Vexmor::Bench
