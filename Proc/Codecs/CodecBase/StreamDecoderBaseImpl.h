#pragma once

#include <atomic>
#include <cstdint>
#include <algorithm>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <type_traits>

#include <boost/intrusive_ptr.hpp>
#include <boost/thread/locks.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <glog/logging.h>

#include <BaseApi/Property.h>
#include <Codecs/CodecBase/DecoderInternal.h>
#include <Codecs/CodecBase/PrerollGate.h>
#include <Exceptions.h>
#include <MediaKinds.h>
#include <StreamApi/Decoder.h>
#include <StreamApi/Stream.h>
#include <StreamTemplates/StreamBaseImpl.h>
#include <Timeline.h>

namespace Vexmor::Proc::Codec {

// Turns an internal decoder into a host stream of decoded data: pulls packets
// from the parent, aligns the output to the stream start or the sought
// position, and describes the output.
template <class IDecoderKind>
class StreamDecoderImpl : public StreamImpl<IStreamRaw, IDecoderKind> {
    using Base = StreamImpl<IStreamRaw, IDecoderKind>;
    using Kind = MediaKind<IDecoderKind>;

public:
    using Data = typename DecoderInternal<IDecoderKind>::Data;
    using DataPtr = boost::intrusive_ptr<Data>;
    using FormatCodec = typename DecoderInternal<IDecoderKind>::FormatCodec;

    StreamDecoderImpl(const boost::intrusive_ptr<IStreamRaw>& parentStream, UniquePtr<IDecoderKind>& decoder)
        : Base(parentStream, false), m_decoder(std::move(decoder)) {
        if (!m_decoder) {
            THROW_EXCEPTION(DecoderException() << TagDescription("Decoder is not created."));
        }
        m_decoder->m_windowEnd = this->m_parent->GetDuration();
        const boost::intrusive_ptr<const FormatCodec> described = ParentDescription();
        if (!described) {
            THROW_EXCEPTION(DecoderException() << TagDescription("Bad Argument"));
        }
        if (!m_decoder->Open(described)) {
            THROW_EXCEPTION(DecoderException() << TagDescription("Can't open decoder for stream specified."));
        }
    }

    ~StreamDecoderImpl() override {
        this->EndReadingThread();
        m_decodedData.reset();
        m_decoder.reset();
    }

    void SetProperties(const Core::Property& /*properties*/) override {}

    Core::Property GetProperties() const override { return Core::Property(""); }

    // A video seek is exact: when the first picture lands after the position,
    // by however little (key frames that do not give a complete picture near it: intra refresh,
    // open groups of pictures), the parent is sought further back, 1 s, then
    // 2 s, 4 s, 8 s, then from the start, until a picture covers the position.
    // Decoding that began on a key frame whose followers may refer to earlier
    // pictures starts once more from the key frame before it. Other kinds
    // seek back alike where their decoder says a late item is the parent's
    // mistake.
    bool CompleteSeek() override {
        boost::lock_guard<boost::recursive_mutex> lock(this->StreamMutex());
        std::int64_t back = 0;
        bool preRolled = false;
        for (;;) {
            const std::optional<bool> atPosition = DecodeFirstAfterSeek();
            if (!atPosition && ShowLastItemBeforeTheEnd()) continue;
            if (!Kind::SEEKS_BACK_WHEN_LATE && !m_decoder->SeeksBackWhenLate()) break;
            if (atPosition.value_or(false) && !StartsAfterTheWindow()) {
                const std::int64_t openStart = m_decoder->OpenStartTime();
                if (preRolled || openStart == NO_TIME || openStart <= 0) break;
                preRolled = true;
                VLOG(1) << "  Decoder: decoding from before the open key frame at " << openStart << " us" << std::endl;
                SeekParent(openStart - 1, static_cast<IStream*>(this));
                continue;
            }
            if (TimeDifference(m_seekPosition, back) <= 0 || back >= MAX_SEEK_BACK) break;
            back = back == 0 ? SEEK_BACK_STEP : back * 2;
            VLOG(1) << "  Decoder: seeking " << back << " us before " << m_seekPosition << std::endl;
            const std::int64_t from = std::max<std::int64_t>(TimeDifference(m_seekPosition, back), 0);
            SeekParent(from, static_cast<IStream*>(this));
        }
        return m_seekComplete;
    }

    // The parent is sought at the position clamped to the stated duration; the
    // position itself is kept for the kinds whose window starts there.
    void Seek(std::int64_t position, boost::intrusive_ptr<IStream> requester) override {
        boost::lock_guard<boost::recursive_mutex> lock(this->StreamMutex());
        m_askedPosition = position;
        m_lastItemWindow = NO_TIME;
        Base::Seek(position, requester);
    }

    // No lock: a read blocked in the parent must not hold up statistics; the
    // count is atomic and the decoder's id is fixed at Open.
    Core::Property GetStatistic() override {
        Core::Property own = Core::MakeStatistics(StatisticName(), m_statisticTime, m_dataCount.load());
        own.SetChild("Impl ID", m_decoder->GetImplId());
        own.Add(m_decoder->m_timeline.ToProperty());
        Core::Property record = this->m_parent->GetStatistic();
        record.Add(own);
        return record;
    }

    // Locked as a whole: closing the decoder under a running read would pull
    // the codec from under it.
    void Close() override {
        boost::lock_guard<boost::recursive_mutex> lock(this->StreamMutex());
        VLOG(4001) << "Buffered data: reset" << std::endl;
        m_decodedData.reset();
        m_expectedTime = NO_TIME;
        m_gate.StartAt(NO_TIME);
        m_decoder->Close();
        Base::Close();
    }

    // A fresh copy of the parent's description each time; decoded output is
    // never lossless.
    // Fails with "Bad Argument" when the parent no longer describes a stream of the kind.
    // No lock: what the decoder writes into the copy is fixed at Open.
    boost::intrusive_ptr<FormatCodec> GetFormatCodec() override {
        const boost::intrusive_ptr<FormatCodec> output = OutputDescription();
        if (!output) {
            THROW_EXCEPTION(DecoderException() << TagDescription("Bad Argument"));
        }
        return output;
    }

protected:
    static constexpr std::uint64_t SEEK_TOLERANCE = 100;
    static constexpr std::int64_t SEEK_BACK_STEP = 1'000'000;
    static constexpr std::int64_t MAX_SEEK_BACK = 8'000'000;
    static constexpr int MAX_STREAM_START_PACKETS = 64;

    // What CompleteSeek answers when the data ends before anything was decoded.
    virtual bool IsEndAfterSeekAllowed() = 0;
    // Filler that starts at time and covers (part of) the gap before data; empty: none.
    virtual DataPtr DuplicateDataAtBeginStream(const boost::intrusive_ptr<const Data>& data,
                                               const std::int64_t& time) const = 0;

    DataPtr ReadInternal() override {
        if (this->IsStopped()) return DataPtr();
        while (!m_decodedData) {
            if (!DecodeNext()) return DataPtr();
            if (this->IsStopped()) return DataPtr();
        }
        const DataPtr result = NextDelivery();
        m_expectedTime = EndOf(*result);
        VLOG(4001) << "Decoded data: Time=" << result->GetTime() << " Duration=" << result->GetDuration()
                   << std::endl;
        ++m_dataCount;
        return result;
    }

    void SeekInternal(std::int64_t position, boost::intrusive_ptr<IStream> requester) override {
        if (m_decoder->NeedsStreamStart() && !m_learnedStreamStart) LearnStreamStart();
        LearnStampsBefore(PrerollStart(position));
        m_seekPosition = position;
        m_expectedTime = NO_TIME;
        if (!requester) requester = static_cast<IStream*>(this);
        SeekParent(PrerollStart(position), requester);
    }

    void SeekParent(std::int64_t target, const boost::intrusive_ptr<IStream>& requester) {
        m_gate.StartAt(Kind::DECODES_FROM_OWN_PREROLL ? target : NO_TIME);
        this->m_parent->Seek(target, requester);
    }

    // Where the parent is sought for position: the decoder's pre-roll before
    // it, before 0 too, where packets that prime the codec may lie.
    std::int64_t PrerollStart(std::int64_t position) const {
        const std::int64_t preroll = m_decoder->SeekPreroll();
        if (preroll <= 0 || position == NO_TIME) return position;
        return TimeAfter(position, -preroll);
    }

    Core::Property ParentQueryImpl(const Core::Property& query) override { return this->m_parent->ParentQuery(query); }

    // What GetFormatCodec hands out; empty when the parent has no description of the kind.
    boost::intrusive_ptr<FormatCodec> OutputDescription() {
        const boost::intrusive_ptr<const FormatCodec> described = ParentDescription();
        if (!described) return nullptr;
        const boost::intrusive_ptr<FormatCodec> output = described->Clone();
        output->SetLossless(false);
        m_decoder->UpdateFormatCodec(output);
        return output;
    }

    std::unique_ptr<DecoderInternal<IDecoderKind>> m_decoder;
    std::int64_t m_seekPosition = 0;
    std::int64_t m_askedPosition = 0;  // before the clamp to the stated duration
    // Where the window starts after a seek past the data's end; NO_TIME: at the position.
    std::int64_t m_lastItemWindow = NO_TIME;

private:
    // Once per stream, before its first seek: the packets where the parent
    // stands (its start, when nothing was read yet; demuxers give some data
    // only there) are read for what the decoder keeps of them.
    void LearnStreamStart() {
        m_learnedStreamStart = true;
        VLOG(1) << "  Decoder: reading the stream's start for what a seek needs" << std::endl;
        for (int i = 0; i < MAX_STREAM_START_PACKETS && m_decoder->NeedsStreamStart(); ++i) {
            const boost::intrusive_ptr<const IDataPacket> packet = this->m_parent->ReadPacket();
            if (!packet) break;
            m_decoder->LearnStreamStart(*packet);
        }
    }

    // Bounded by the decoder: it learns up to a number of packets in all.
    void LearnStampsBefore(std::int64_t target) {
        if (!m_decoder->LearnsStampsBefore(target)) return;
        const std::int64_t from = m_decoder->ResumeLearningStamps();
        if (from == NO_TIME) return;
        VLOG(1) << "  Decoder: learning the stream's count from " << from << " us up to " << target << " us" << std::endl;
        this->m_parent->Seek(from, static_cast<IStream*>(this));
        while (m_decoder->LearnsStampsBefore(target)) {
            const boost::intrusive_ptr<const IDataPacket> packet = this->m_parent->ReadPacket();
            if (!packet) break;
            m_decoder->LearnStreamStart(*packet);
        }
    }

    // Resets the decoder to the sought position and decodes the first item;
    // whether it starts at the position, nothing when the data ended first.
    // m_seekComplete is the answer CompleteSeek gives.
    std::optional<bool> DecodeFirstAfterSeek() {
        m_decoder->Reset(WindowStartAfterSeek());
        VLOG(4001) << "Buffered data: reset" << std::endl;
        m_decodedData.reset();
        while (!m_decodedData) {
            if (!DecodeNext()) {
                m_seekComplete = IsEndAfterSeekAllowed();
                VLOG(1) << "  Decoder: pos=EOF - " << m_seekComplete << std::endl;
                return std::nullopt;
            }
        }
        const std::int64_t time = m_decodedData->GetTime();
        m_seekComplete = StartsWithin(time, WindowStartAfterSeek(), SEEK_TOLERANCE);
        VLOG(4001) << "  Decoder (buffered data): pos=" << time << " - " << m_seekComplete << std::endl;
        return m_seekComplete;
    }

    // One decoding step into m_decodedData: the decoder's held input first,
    // else the next packet (the empty one at the end lets the decoder drain
    // what it holds). False once the input has ended and nothing came.
    bool DecodeNext() {
        if (!m_decoder->WantsPacket()) {
            m_decodedData = m_decoder->DecodeHeld();
            return true;
        }
        const boost::intrusive_ptr<const IDataPacket> packet =
            m_gate.Next([this] { return this->m_parent->ReadPacket(); },
                        [this](const IDataPacket& read) { return m_decoder->ChangesFormat(read); });
        if (!packet) m_decoder->FollowStatedEnd(this->m_parent->GetDuration());
        m_decodedData = m_decoder->Decode(packet);
        return m_decodedData || packet;
    }

    // A first picture up to the tolerance late still completes the seek, but
    // the picture that covers the position lies before it: a later picture
    // would be shown in its place.
    bool StartsAfterTheWindow() const {
        if constexpr (!Kind::SEEKS_BACK_WHEN_LATE) return false;
        return m_decodedData && m_decodedData->GetTime() > WindowStartAfterSeek();
    }

    // For the kinds that show their last item past the data, once per seek:
    // when the data ended before the window, a window past the stated end
    // moves back to that end's last microsecond (where the parent was
    // sought), and without a stated end to the last microsecond of the items
    // seen (they all ended before the position). The parent is sought again.
    bool ShowLastItemBeforeTheEnd() {
        if constexpr (!Kind::SHOWS_LAST_ITEM_PAST_DATA_END) return false;
        if (m_lastItemWindow != NO_TIME) return false;
        const std::int64_t window = WindowStartAfterSeek();
        const std::int64_t dataEnd = m_decoder->DataEndSeen();
        std::int64_t last = NO_TIME;
        if (m_seekPosition < window) {
            last = m_seekPosition;
        } else if (m_decoder->m_windowEnd == NO_TIME && dataEnd != NO_TIME && dataEnd > 0 && dataEnd < window) {
            last = TimeAfter(dataEnd, -1);
        }
        if (last == NO_TIME) return false;
        m_lastItemWindow = last;
        VLOG(1) << "  Decoder: the data end before " << window << " us; showing what is there from " << last
                << " us" << std::endl;
        SeekParent(PrerollStart(last), static_cast<IStream*>(this));
        return true;
    }

    std::int64_t WindowStartAfterSeek() const {
        if (m_lastItemWindow != NO_TIME) return m_lastItemWindow;
        if constexpr (Kind::WINDOW_STARTS_PAST_STATED_END) return std::max(m_seekPosition, m_askedPosition);
        return m_seekPosition;
    }

    boost::intrusive_ptr<const FormatCodec> ParentDescription() {
        return boost::dynamic_pointer_cast<const FormatCodec>(this->m_parent->GetFormatCodecBase());
    }

    // After a seek, fillers start where the window does, not at the clamped position.
    std::int64_t ExpectedTime() const { return m_expectedTime == NO_TIME ? WindowStartAfterSeek() : m_expectedTime; }

    // A late item is preceded by fillers from the expected time on; the item
    // stays held until no gap is left.
    DataPtr NextDelivery() {
        if constexpr (Kind::FILLS_GAPS) {
            const std::int64_t expected = ExpectedTime();
            const std::int64_t time = m_decodedData->GetTime();
            if (time != NO_TIME && time > expected) {
                DataPtr filler = DuplicateDataAtBeginStream(m_decodedData, expected);
                if (filler) {
                    m_decoder->m_timeline.Count(TimelineEvent::FILLERS, filler->GetDuration());
                    return filler;
                }
            }
        }
        DataPtr result;
        result.swap(m_decodedData);
        return result;
    }

    static std::string StatisticName() {
        return std::string("Vexmor::Proc::Codec::StreamDecoderImpl<class Vexmor::Proc::") + Kind::INTERFACE_NAME +
               ">::GetStatistic";
    }

    std::int64_t m_expectedTime = NO_TIME;
    bool m_seekComplete = false;
    bool m_learnedStreamStart = false;
    PrerollGate m_gate;
    DataPtr m_decodedData;
    const std::int64_t m_statisticTime = 0;
    std::atomic<unsigned> m_dataCount{0};
};

}  // namespace Vexmor::Proc::Codec
