#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <boost/intrusive_ptr.hpp>
#include <gtest/gtest.h>

#include <Codecs/CodecBase/StreamDecoderAudio.h>
#include <Codecs/CodecBase/StreamDecoderBaseImpl.h>
#include <Codecs/CodecBase/StreamDecoderSubtitle.h>
#include <Codecs/CodecBase/StreamDecoderVideo.h>
#include <FormatApi/FormatCodec.h>
#include <support/StreamFakes.h>

namespace Vexmor::Proc::Codec::Testing {

using Fakes::DecoderLog;
using Fakes::FakeDecoder;
using Fakes::FakeParentStream;
using Fakes::NONE;

template <class IDecoderKind>
struct KindTraits;

template <>
struct KindTraits<IDecoderVideo> {
    using Stream = IStreamVideo;
    static constexpr MediaType MEDIA = MEDIA_TYPE_VIDEO;
    static constexpr const char* STATISTIC =
        "Vexmor::Proc::Codec::StreamDecoderImpl<class Vexmor::Proc::IDecoderVideo>::GetStatistic";
    static constexpr bool END_AFTER_SEEK_ALLOWED = false;
    static constexpr bool FILLS_GAPS = true;
    // A late first picture after a seek makes it seek further back (StreamDecoderVideoTest).
    static constexpr bool SEEKS_BACK_WHEN_LATE = true;

    static boost::intrusive_ptr<Conf::IFormatCodec> Description() { return Conf::CreateFormatCodecVideo("h264"); }
    static boost::intrusive_ptr<Conf::IFormatCodec> OtherDescription() {
        return Conf::CreateFormatCodecAudio("aac");
    }
    static boost::intrusive_ptr<IStreamVideo> Create(const boost::intrusive_ptr<IStreamRaw>& parent,
                                                     UniquePtr<IDecoderVideo>& decoder) {
        return StreamDecoderVideo::Create(parent, decoder);
    }
    static boost::intrusive_ptr<IDataVideo> ReadTyped(IStreamVideo& stream) { return stream.ReadVideo(); }
};

template <>
struct KindTraits<IDecoderAudio> {
    using Stream = IStreamAudio;
    static constexpr MediaType MEDIA = MEDIA_TYPE_AUDIO;
    static constexpr const char* STATISTIC =
        "Vexmor::Proc::Codec::StreamDecoderImpl<class Vexmor::Proc::IDecoderAudio>::GetStatistic";
    static constexpr bool END_AFTER_SEEK_ALLOWED = false;
    static constexpr bool FILLS_GAPS = true;
    static constexpr bool SEEKS_BACK_WHEN_LATE = false;

    // With a sample rate: the end after a seek is judged by it.
    static boost::intrusive_ptr<Conf::IFormatCodec> Description() {
        auto description = Conf::CreateFormatCodecAudio("aac");
        Conf::SampleInfo info;
        info.Init(SAMPLE_FMT_S16, 48000, CHANNEL_LAYOUT_STEREO);
        description->SetSampleInfo(info);
        return description;
    }
    static boost::intrusive_ptr<Conf::IFormatCodec> OtherDescription() { return Conf::CreateFormatCodecVideo("h264"); }
    static boost::intrusive_ptr<IStreamAudio> Create(const boost::intrusive_ptr<IStreamRaw>& parent,
                                                     UniquePtr<IDecoderAudio>& decoder) {
        return StreamDecoderAudio::Create(parent, decoder);
    }
    static boost::intrusive_ptr<IDataAudio> ReadTyped(IStreamAudio& stream) { return stream.ReadAudio(); }
};

template <>
struct KindTraits<IDecoderSubtitle> {
    using Stream = IStreamSubtitle;
    static constexpr MediaType MEDIA = MEDIA_TYPE_SUBTITLE_TEXT;
    static constexpr const char* STATISTIC =
        "Vexmor::Proc::Codec::StreamDecoderImpl<class Vexmor::Proc::IDecoderSubtitle>::GetStatistic";
    static constexpr bool END_AFTER_SEEK_ALLOWED = true;
    static constexpr bool FILLS_GAPS = false;
    static constexpr bool SEEKS_BACK_WHEN_LATE = false;

    static boost::intrusive_ptr<Conf::IFormatCodec> Description() {
        return Conf::CreateFormatCodecSubtitle("subrip", MEDIA_TYPE_SUBTITLE_TEXT);
    }
    static boost::intrusive_ptr<Conf::IFormatCodec> OtherDescription() { return Conf::CreateFormatCodecVideo("h264"); }
    static boost::intrusive_ptr<IStreamSubtitle> Create(const boost::intrusive_ptr<IStreamRaw>& parent,
                                                        UniquePtr<IDecoderSubtitle>& decoder) {
        return StreamDecoderSubtitle::Create(parent, decoder);
    }
    static boost::intrusive_ptr<IDataSubtitle> ReadTyped(IStreamSubtitle& stream) { return stream.ReadSubtitle(); }
};

constexpr std::int64_t STEP = 40000;

// A stream decoder of the kind over a fake parent and a fake decoder; the
// decoder can be tuned through m_decoder until Make hands it over.
template <class IDecoderKind>
class StreamDecoderRig {
public:
    using Traits = KindTraits<IDecoderKind>;

    StreamDecoderRig()
        : m_ownedDecoder(std::make_unique<FakeDecoder<IDecoderKind>>(m_log)), m_decoder(m_ownedDecoder.get()) {}

    void SetParent(std::vector<Fakes::PacketPlan> packets, std::int64_t duration = 10'000'000,
                   boost::intrusive_ptr<Conf::IFormatCodec> description = Traits::Description(),
                   MediaType media = Traits::MEDIA) {
        m_parent = new FakeParentStream(media, duration, std::move(description), std::move(packets));
    }

    boost::intrusive_ptr<typename Traits::Stream> Make() {
        if (!m_parent) SetParent(Fakes::EvenPackets(5, STEP));
        UniquePtr<IDecoderKind> holder(m_ownedDecoder.release());
        auto stream = Traits::Create(m_parent, holder);
        EXPECT_FALSE(holder) << "the stream took the decoder";
        return stream;
    }

    std::shared_ptr<DecoderLog> m_log = std::make_shared<DecoderLog>();
    std::unique_ptr<FakeDecoder<IDecoderKind>> m_ownedDecoder;
    FakeDecoder<IDecoderKind>* m_decoder;  // owned by the stream once made
    boost::intrusive_ptr<FakeParentStream> m_parent;
};

template <class IDecoderKind>
class StreamDecoderFixture : public ::testing::Test, public StreamDecoderRig<IDecoderKind> {};

}  // namespace Vexmor::Proc::Codec::Testing
