#pragma once

// Host-side fakes for stream-layer tests: a parent stream of numbered packets,
// decoded items that remember the packet they came from, a decoder that turns
// packet N into item N, and a glog sink that keeps what was logged.

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include <boost/intrusive_ptr.hpp>
#include <glog/logging.h>

#include <BaseApi/Exception.h>
#include <BaseApi/Property.h>
#include <BaseApi/RefCount.h>
#include <Codecs/CodecBase/DecoderInternal.h>
#include <Exceptions.h>
#include <FormatApi/FormatCodec.h>
#include <StreamApi/Data.h>
#include <StreamApi/Decoder.h>
#include <StreamApi/Stream.h>

namespace Vexmor::Fakes {

constexpr std::int64_t NONE = INT64_MIN;

// Where a fake item came from: the packet number, and whether it is a Clone.
class Traceable {
public:
    virtual ~Traceable() = default;
    int m_seq = -1;
    bool m_isCopy = false;
};

inline int SeqOf(const Proc::IData* data) {
    const auto* traced = dynamic_cast<const Traceable*>(data);
    return traced ? traced->m_seq : -1;
}
inline bool IsCopy(const Proc::IData* data) {
    const auto* traced = dynamic_cast<const Traceable*>(data);
    return traced && traced->m_isCopy;
}
template <class T>
int SeqOf(const boost::intrusive_ptr<T>& data) {
    return SeqOf(data.get());
}
template <class T>
bool IsCopy(const boost::intrusive_ptr<T>& data) {
    return IsCopy(data.get());
}

template <class Interface>
class FakeTimed : public Interface, public Traceable {
public:
    std::int64_t GetTime() const override { return m_time; }
    void SetTime(std::int64_t time) override { m_time = time; }
    std::int64_t GetDuration() const override { return m_duration; }
    void SetDuration(std::int64_t duration) override { m_duration = duration; }
    void CutBegin(std::int64_t d) override {
        m_time += d;
        m_duration -= d;
    }

    std::int64_t m_time = NONE;
    std::int64_t m_duration = NONE;

    VEXMOR_IMPLEMENT_REFCOUNT();
};

template <class Item>
boost::intrusive_ptr<Item> MakeTimed(int seq, std::int64_t time, std::int64_t duration) {
    boost::intrusive_ptr<Item> item(new Item);
    item->m_seq = seq;
    item->m_time = time;
    item->m_duration = duration;
    return item;
}

class FakePacket final : public FakeTimed<Proc::IDataPacket> {
public:
    std::int64_t GetDecodeTime() const override { return m_time; }
    bool IsKeyFrame() const override { return true; }
    const AVPacket* GetAVPacket() const override { return nullptr; }
};

class FakeVideoItem final : public FakeTimed<Proc::IDataVideo> {
public:
    PixFmt GetPixelFormat() const override { return PIX_FMT_YUV420P; }
    unsigned GetWidth() const override { return 16; }
    unsigned GetHeight() const override { return 16; }
    AVFrame* GetAVFrame() override { return nullptr; }
    const AVFrame* GetAVFrame() const override { return nullptr; }
    boost::intrusive_ptr<Proc::IDataVideo> Clone(bool /*shareBuffers*/) const override {
        boost::intrusive_ptr<FakeVideoItem> copy = MakeTimed<FakeVideoItem>(m_seq, m_time, m_duration);
        copy->m_isCopy = true;
        return copy;
    }
};

// Chunks of 48 kHz stereo 16-bit samples, so that the stream can make silence like them.
class FakeAudioItem final : public FakeTimed<Proc::IDataAudio> {
public:
    FakeAudioItem() { m_info.Init(SAMPLE_FMT_S16, 48000, CHANNEL_LAYOUT_STEREO); }

    const Conf::SampleInfo& GetSampleInfo() const override { return m_info; }
    Proc::AudioBuffer GetBuffer() const override { return {}; }
    int GetSampleCount() const override { return 0; }
    void SetSampleCount(int /*count*/) override {}
    void SetSilence() override {}

    Conf::SampleInfo m_info;
};

class FakeSubtitleItem final : public FakeTimed<Proc::IDataSubtitle> {
public:
    const AVSubtitle& GetSubtitle() const override { return *m_subtitle; }

    const AVSubtitle* m_subtitle = nullptr;
};

// The tests' side of each kind: its fake item, a parent description of the
// kind and one of another kind, and what the stream decoder of the kind is
// expected to do (stated here, not read from the plug-in's table).
template <class IDecoderKind>
struct FakeKind;

template <>
struct FakeKind<Proc::IDecoderVideo> {
    using Item = FakeVideoItem;
    static constexpr MediaType MEDIA = MEDIA_TYPE_VIDEO;
    static boost::intrusive_ptr<Conf::IFormatCodec> Description() { return Conf::CreateFormatCodecVideo("h264"); }
    static boost::intrusive_ptr<Conf::IFormatCodec> OtherDescription() { return Conf::CreateFormatCodecAudio("aac"); }

    static constexpr const char* STATISTIC =
        "Vexmor::Proc::Codec::StreamDecoderImpl<class Vexmor::Proc::IDecoderVideo>::GetStatistic";
    static constexpr bool END_AFTER_SEEK_ALLOWED = false;
    static constexpr bool FILLS_GAPS = true;
    // A late first picture after a seek makes it seek further back (StreamDecoderVideoTest).
    static constexpr bool SEEKS_BACK_WHEN_LATE = true;
};

template <>
struct FakeKind<Proc::IDecoderAudio> {
    using Item = FakeAudioItem;
    static constexpr MediaType MEDIA = MEDIA_TYPE_AUDIO;
    // With a sample rate: the end after a seek is judged by it.
    static boost::intrusive_ptr<Conf::IFormatCodec> Description() {
        auto description = Conf::CreateFormatCodecAudio("aac");
        Conf::SampleInfo info;
        info.Init(SAMPLE_FMT_S16, 48000, CHANNEL_LAYOUT_STEREO);
        description->SetSampleInfo(info);
        return description;
    }
    static boost::intrusive_ptr<Conf::IFormatCodec> OtherDescription() { return Conf::CreateFormatCodecVideo("h264"); }

    static constexpr const char* STATISTIC =
        "Vexmor::Proc::Codec::StreamDecoderImpl<class Vexmor::Proc::IDecoderAudio>::GetStatistic";
    static constexpr bool END_AFTER_SEEK_ALLOWED = false;
    static constexpr bool FILLS_GAPS = true;
    static constexpr bool SEEKS_BACK_WHEN_LATE = false;
};

template <>
struct FakeKind<Proc::IDecoderSubtitle> {
    using Item = FakeSubtitleItem;
    static constexpr MediaType MEDIA = MEDIA_TYPE_SUBTITLE_TEXT;
    static boost::intrusive_ptr<Conf::IFormatCodec> Description() {
        return Conf::CreateFormatCodecSubtitle("subrip", MEDIA_TYPE_SUBTITLE_TEXT);
    }
    static boost::intrusive_ptr<Conf::IFormatCodec> OtherDescription() { return Conf::CreateFormatCodecVideo("h264"); }

    static constexpr const char* STATISTIC =
        "Vexmor::Proc::Codec::StreamDecoderImpl<class Vexmor::Proc::IDecoderSubtitle>::GetStatistic";
    static constexpr bool END_AFTER_SEEK_ALLOWED = true;
    static constexpr bool FILLS_GAPS = false;
    static constexpr bool SEEKS_BACK_WHEN_LATE = false;
};

struct PacketPlan {
    std::int64_t time;
    std::int64_t duration;
};

// Packets at 0, step, 2 step, ... each step long.
inline std::vector<PacketPlan> EvenPackets(int count, std::int64_t step, std::int64_t start = 0) {
    std::vector<PacketPlan> packets;
    for (int i = 0; i < count; ++i) packets.push_back({start + i * step, step});
    return packets;
}

// A parent stream handing out packets numbered 0, 1, ... in order. ReadPacket
// can be made to block before a chosen packet until Unblock or Stop; Seek,
// Stop, Close and the return of a blocked ReadPacket ("Resume") are recorded
// in call order.
class FakeParentStream final : public Proc::IStreamRaw {
public:
    FakeParentStream(MediaType mediaType, std::int64_t duration, boost::intrusive_ptr<Conf::IFormatCodec> format,
                     std::vector<PacketPlan> packets)
        : m_mediaType(mediaType), m_duration(duration), m_format(std::move(format)), m_packets(std::move(packets)) {}

    // --- test controls ---
    void BlockBefore(int index) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_blockAt = index;
    }
    void Unblock() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_blockAt = -1;
        m_changed.notify_all();
    }
    void WaitUntilBlocked() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_blocked; });
    }
    // Seeks land this many packets earlier, as for another stream of the file.
    void LandEarlier(std::size_t packets) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_landEarlier = packets;
    }
    void ThrowBefore(int index) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_throwAt = index;
    }
    void SetStatistic(Core::Property record) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_statistic = std::move(record);
    }
    int ReadPacketCalls() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_readPacketCalls;
    }
    std::vector<std::string> Calls() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    std::vector<std::int64_t> SeekPositions() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seekPositions;
    }
    const Proc::IStream* LastSeekRequester() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lastRequester;
    }

    // --- IStreamRaw ---
    boost::intrusive_ptr<const Proc::IDataPacket> ReadPacket() override {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_readPacketCalls;
        if (m_blockAt >= 0 && m_cursor == static_cast<std::size_t>(m_blockAt) && !m_stopped) {
            m_blocked = true;
            m_changed.notify_all();
            m_changed.wait(lock, [&] { return m_blockAt < 0 || m_stopped; });
            m_blocked = false;
            m_calls.push_back("Resume");
        }
        if (m_stopped || m_cursor >= m_packets.size()) return nullptr;
        if (m_throwAt >= 0 && m_cursor == static_cast<std::size_t>(m_throwAt)) {
            m_throwAt = -1;
            THROW_EXCEPTION(Proc::ProcException() << TagDescription("parent read failed"));
        }
        const PacketPlan& planned = m_packets[m_cursor];
        const int seq = static_cast<int>(m_cursor++);
        return MakeTimed<FakePacket>(seq, planned.time, planned.duration);
    }
    MediaType GetMediaType() const override { return m_mediaType; }

    // --- IStream ---
    void SetProperties(const Core::Property& /*properties*/) override {}
    Core::Property GetProperties() const override { return Core::Property(); }
    std::int64_t GetDuration() const override { return m_duration; }
    std::int64_t GetPosition() override { return NONE; }
    boost::intrusive_ptr<Proc::IData> Read() override { return nullptr; }
    // Like a demuxer: continues with the first packet that ends after the position.
    void Seek(std::int64_t position, boost::intrusive_ptr<Proc::IStream> requester) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back("Seek");
        m_seekPositions.push_back(position);
        m_lastRequester = requester.get();
        m_stopped = false;
        m_cursor = 0;
        while (m_cursor < m_packets.size() && m_packets[m_cursor].time + m_packets[m_cursor].duration <= position) {
            ++m_cursor;
        }
        m_cursor -= std::min(m_cursor, m_landEarlier);
    }
    Core::Property ParentQuery(const Core::Property& query) override {
        return Core::Property("answer to " + query.GetName());
    }
    bool CompleteSeek() override { return true; }
    boost::intrusive_ptr<Conf::IFormatCodec> GetFormatCodecBase() override { return m_format; }
    Core::Property GetStatistic() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_statistic;
    }
    void Stop() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back("Stop");
        m_stopped = true;
        m_changed.notify_all();
    }
    bool IsStopped() const override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_stopped;
    }
    void Close() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back("Close");
    }

private:
    const MediaType m_mediaType;
    const std::int64_t m_duration;
    const boost::intrusive_ptr<Conf::IFormatCodec> m_format;
    const std::vector<PacketPlan> m_packets;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_cursor = 0;
    int m_blockAt = -1;
    int m_throwAt = -1;
    std::size_t m_landEarlier = 0;
    bool m_blocked = false;
    bool m_stopped = false;
    int m_readPacketCalls = 0;
    std::vector<std::string> m_calls;
    std::vector<std::int64_t> m_seekPositions;
    const Proc::IStream* m_lastRequester = nullptr;
    Core::Property m_statistic;
    VEXMOR_IMPLEMENT_REFCOUNT();
};

// What a FakeDecoder was asked to do; outlives the decoder so that its deletion shows.
struct DecoderLog {
    int opens = 0;
    int decodes = 0;
    int closes = 0;
    int updates = 0;
    int destroyed = 0;
    // Packets handed to Decode while the decoder said it wants none.
    int packetsWhileHolding = 0;
    std::int64_t windowEndAtOpen = NONE;
    std::vector<std::int64_t> resets;
    // The packets handed to Decode, by number, in order.
    std::vector<int> decodedSeqs;
};

// Turns packet N into item N with the packet's times. holdBack delays the
// output by that many packets (drained by the empty packet); dropped packets
// give nothing; throwOnSeq makes Decode fail on that packet.
template <class IDecoderKind>
class FakeDecoder final : public Proc::Codec::DecoderInternal<IDecoderKind> {
public:
    using Base = Proc::Codec::DecoderInternal<IDecoderKind>;
    using Item = typename FakeKind<IDecoderKind>::Item;

    explicit FakeDecoder(std::shared_ptr<DecoderLog> log) : m_log(std::move(log)) {}
    ~FakeDecoder() override { ++m_log->destroyed; }

    bool Open(const boost::intrusive_ptr<typename Base::FormatCodec const>& formatCodec) override {
        ++m_log->opens;
        m_log->windowEndAtOpen = this->m_windowEnd;
        m_codecId = formatCodec->GetCodecID();
        return m_openResult;
    }
    void UpdateFormatCodec(const boost::intrusive_ptr<typename Base::FormatCodec>& formatCodec) const override {
        ++m_log->updates;
        if constexpr (std::is_same_v<IDecoderKind, Proc::IDecoderVideo>) formatCodec->SetPixelFormat(PIX_FMT_RGB24);
    }
    void Reset(std::int64_t position) override {
        Base::Reset(position);
        m_log->resets.push_back(position);
        m_pending.clear();
        m_heldLeft = 0;
    }
    void Close() override {
        ++m_log->closes;
        m_pending.clear();
    }
    std::string GetImplId() const override { return "FakeDecoder " + m_codecId; }
    std::int64_t OpenStartTime() const override { return m_openStart; }
    std::int64_t SeekPreroll() const override { return m_preroll; }
    bool SeeksBackWhenLate() const override { return m_seeksBackWhenLate; }

    boost::intrusive_ptr<typename Base::Data> Decode(
        const boost::intrusive_ptr<Proc::IDataPacket const>& packet) override {
        ++m_log->decodes;
        if (!packet) return TakePending();
        const int seq = SeqOf(packet.get());
        m_log->decodedSeqs.push_back(seq);
        if (seq == m_throwOnSeq) {
            THROW_EXCEPTION(Proc::DecoderException() << TagDescription("decode failed"));
        }
        if (m_heldLeft > 0) ++m_log->packetsWhileHolding;
        if (m_busy.count(seq) != 0) {
            m_pending.push_back(MakeTimed<Item>(seq, packet->GetTime(), packet->GetDuration()));
            m_heldLeft = m_busyCalls;
            return nullptr;
        }
        if (m_dropped.count(seq) == 0) {
            const std::int64_t time = m_timeOverride.empty() ? packet->GetTime() : m_timeOverride.front();
            if (!m_timeOverride.empty()) m_timeOverride.pop_front();
            m_pending.push_back(MakeTimed<Item>(seq, time, packet->GetDuration()));
        }
        if (m_pending.size() > m_holdBack) return TakePending();
        return nullptr;
    }

    // Like a codec whose threads work: after one of these packets it wants no
    // new one until DecodeHeld has been called m_busyCalls times, the last
    // of which gives the packet's item.
    bool WantsPacket() const override { return m_heldLeft == 0; }
    boost::intrusive_ptr<typename Base::Data> DecodeHeld() override {
        if (m_heldLeft == 0 || --m_heldLeft > 0) return nullptr;
        return TakePending();
    }

    bool m_openResult = true;
    std::int64_t m_preroll = 0;
    bool m_seeksBackWhenLate = false;
    std::size_t m_holdBack = 0;
    std::set<int> m_busy;
    int m_busyCalls = 1;
    std::set<int> m_dropped;
    int m_throwOnSeq = -1;
    // Times given to the next items instead of their packets' times.
    std::deque<std::int64_t> m_timeOverride;
    // What OpenStartTime answers, whatever was decoded.
    std::int64_t m_openStart = INT64_MIN;

private:
    boost::intrusive_ptr<typename Base::Data> TakePending() {
        if (m_pending.empty()) return nullptr;
        boost::intrusive_ptr<typename Base::Data> item = m_pending.front();
        m_pending.pop_front();
        return item;
    }

    std::shared_ptr<DecoderLog> m_log;
    int m_heldLeft = 0;
    std::string m_codecId;
    std::deque<boost::intrusive_ptr<Item>> m_pending;
};

// Keeps every glog message while it lives, with FLAGS_v raised to verbosity.
class LogCapture final : public google::LogSink {
public:
    struct Line {
        google::LogSeverity severity;
        std::string file;
        std::string text;
    };

    explicit LogCapture(int verbosity) : m_savedVerbosity(FLAGS_v) {
        FLAGS_v = verbosity;
        google::AddLogSink(this);
    }
    ~LogCapture() override {
        google::RemoveLogSink(this);
        FLAGS_v = m_savedVerbosity;
    }

    void send(google::LogSeverity severity, const char* fullFilename, const char* /*baseFilename*/, int /*line*/,
              const google::LogMessageTime& /*time*/, const char* message, std::size_t messageLength) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back({severity, fullFilename, std::string(message, messageLength)});
    }

    std::vector<Line> Lines() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    bool Contains(const std::string& text) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::any_of(m_lines.begin(), m_lines.end(),
                           [&](const Line& line) { return line.text.find(text) != std::string::npos; });
    }

private:
    const int m_savedVerbosity;
    mutable std::mutex m_mutex;
    std::vector<Line> m_lines;
};

}  // namespace Vexmor::Fakes
