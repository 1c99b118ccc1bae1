#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <type_traits>

#include <boost/intrusive_ptr.hpp>
#include <boost/thread/locks.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <glog/logging.h>

#include <BaseApi/Property.h>
#include <Codecs/CodecBase/DecoderInternal.h>
#include <Exceptions.h>
#include <StreamApi/Decoder.h>
#include <StreamApi/Stream.h>
#include <StreamTemplates/StreamBaseImpl.h>

namespace Vexmor::Proc::Codec {

namespace Detail {

template <class IDecoderKind>
struct StreamDecoderKind;

template <>
struct StreamDecoderKind<IDecoderVideo> {
    static constexpr const char* INTERFACE_NAME = "IDecoderVideo";
    static constexpr bool FILLS_GAPS = true;
};
template <>
struct StreamDecoderKind<IDecoderAudio> {
    static constexpr const char* INTERFACE_NAME = "IDecoderAudio";
    static constexpr bool FILLS_GAPS = true;
};
// Subtitles are shown when they come; there is nothing to repeat before them.
template <>
struct StreamDecoderKind<IDecoderSubtitle> {
    static constexpr const char* INTERFACE_NAME = "IDecoderSubtitle";
    static constexpr bool FILLS_GAPS = false;
};

// Whether time starts no more than tolerance after position, without overflow.
inline bool StartsWithin(std::int64_t time, std::int64_t position, std::uint64_t tolerance) {
    if (time == NO_TIME) return false;
    if (time <= position) return true;
    return static_cast<std::uint64_t>(time) - static_cast<std::uint64_t>(position) <= tolerance;
}

}  // namespace Detail

// Turns an internal decoder into a host stream of decoded data: pulls packets
// from the parent, aligns the output to the stream start or the sought
// position, and describes the output.
template <class IDecoderKind>
class StreamDecoderImpl : public StreamImpl<IStreamRaw, IDecoderKind> {
    using Base = StreamImpl<IStreamRaw, IDecoderKind>;
    using Kind = Detail::StreamDecoderKind<IDecoderKind>;

public:
    using Data = typename DecoderInternal<IDecoderKind>::Data;
    using DataPtr = boost::intrusive_ptr<Data>;
    using FormatCodec = typename DecoderInternal<IDecoderKind>::FormatCodec;

    StreamDecoderImpl(const boost::intrusive_ptr<IStreamRaw>& parentStream, UniquePtr<IDecoderKind>& decoder,
                      const bool /*unused*/)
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

    bool CompleteSeek() override {
        boost::lock_guard<boost::recursive_mutex> lock(this->StreamMutex());
        m_decoder->Reset(m_seekPosition);
        VLOG(4001) << "Buffered data: reset" << std::endl;
        m_decodedData.reset();
        while (!m_decodedData) {
            const boost::intrusive_ptr<const IDataPacket> packet = this->m_parent->ReadPacket();
            m_decodedData = m_decoder->Decode(packet);
            if (!m_decodedData && !packet) {
                const bool allowed = IsEndAfterSeekAllowed();
                VLOG(1) << "  Decoder: pos=EOF - " << allowed << std::endl;
                return allowed;
            }
        }
        const std::int64_t time = m_decodedData->GetTime();
        const bool atPosition = Detail::StartsWithin(time, m_seekPosition, SEEK_TOLERANCE);
        VLOG(4001) << "  Decoder (buffered data): pos=" << time << " - " << atPosition << std::endl;
        return atPosition;
    }

    Core::Property GetStatistic() override {
        boost::lock_guard<boost::recursive_mutex> lock(this->StreamMutex());
        Core::Property own = Core::MakeStatistics(StatisticName(), m_statisticTime, m_dataCount);
        own.SetChild("Impl ID", m_decoder->GetImplId());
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
        m_decoder->Close();
        Base::Close();
    }

    // A fresh copy of the parent's description each time; decoded output is
    // never lossless.
    // Fails with "Bad Argument" when the parent no longer describes a stream of the kind.
    boost::intrusive_ptr<FormatCodec> GetFormatCodec() override {
        const boost::intrusive_ptr<FormatCodec> output = OutputDescription();
        if (!output) {
            THROW_EXCEPTION(DecoderException() << TagDescription("Bad Argument"));
        }
        return output;
    }

protected:
    static constexpr std::uint64_t SEEK_TOLERANCE = 100;

    // What CompleteSeek answers when the data ends before anything was decoded.
    virtual bool IsEndAfterSeekAllowed() = 0;
    // Filler that starts at time and covers (part of) the gap before data; empty: none.
    virtual DataPtr DuplicateDataAtBeginStream(const boost::intrusive_ptr<const Data>& data,
                                               const std::int64_t& time) const = 0;

    DataPtr ReadInternal() override {
        if (this->IsStopped()) return DataPtr();
        while (!m_decodedData) {
            // The empty packet at the end lets the decoder drain what it holds.
            const boost::intrusive_ptr<const IDataPacket> packet = this->m_parent->ReadPacket();
            m_decodedData = m_decoder->Decode(packet);
            if (!m_decodedData && !packet) return DataPtr();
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
        m_seekPosition = position;
        m_expectedTime = NO_TIME;
        if (!requester) requester = static_cast<IStream*>(this);
        this->m_parent->Seek(position, requester);
    }

    Core::Property ParentQueryImpl(const Core::Property& query) override { return this->m_parent->ParentQuery(query); }

    // What GetFormatCodec hands out; empty when the parent has no description of the kind.
    boost::intrusive_ptr<FormatCodec> OutputDescription() {
        boost::lock_guard<boost::recursive_mutex> lock(this->StreamMutex());
        const boost::intrusive_ptr<const FormatCodec> described = ParentDescription();
        if (!described) return nullptr;
        const boost::intrusive_ptr<FormatCodec> output = described->Clone();
        output->SetLossless(false);
        m_decoder->UpdateFormatCodec(output);
        return output;
    }

    std::unique_ptr<DecoderInternal<IDecoderKind>> m_decoder;
    std::int64_t m_seekPosition = 0;

private:
    boost::intrusive_ptr<const FormatCodec> ParentDescription() {
        return boost::dynamic_pointer_cast<const FormatCodec>(this->m_parent->GetFormatCodecBase());
    }

    std::int64_t ExpectedTime() const { return m_expectedTime == NO_TIME ? m_seekPosition : m_expectedTime; }

    // A late item is preceded by fillers from the expected time on; the item
    // stays held until no gap is left.
    DataPtr NextDelivery() {
        if constexpr (Kind::FILLS_GAPS) {
            const std::int64_t expected = ExpectedTime();
            const std::int64_t time = m_decodedData->GetTime();
            if (time != NO_TIME && time > expected) {
                DataPtr filler = DuplicateDataAtBeginStream(m_decodedData, expected);
                if (filler) return filler;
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
    DataPtr m_decodedData;
    const std::int64_t m_statisticTime = 0;
    unsigned m_dataCount = 0;
};

}  // namespace Vexmor::Proc::Codec
