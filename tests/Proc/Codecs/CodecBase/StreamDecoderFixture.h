/*
 * Sets up a stream decoder over a fake parent stream and a fake decoder, so that tests of
 * different media kinds share one rig. The rig owns the fake decoder until Make moves it into the
 * stream; m_decoder still points at it, and is valid only while the stream keeps it. SetParent and
 * any tuning of the decoder therefore come before Make.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <boost/intrusive_ptr.hpp>
#include <gtest/gtest.h>

#include <Codecs/CodecBase/StreamDecoder.h>
#include <Codecs/CodecBase/StreamDecoderBaseImpl.h>
#include <FormatApi/FormatCodec.h>
#include <support/StreamFakes.h>

namespace Vexmor::Proc::Codec::Testing {

using Fakes::DecoderLog;
using Fakes::FakeDecoder;
using Fakes::FakeKind;
using Fakes::FakeParentStream;
using Fakes::NONE;

constexpr std::int64_t STEP = 40000;

// A stream decoder of the kind over a fake parent and a fake decoder; the
// decoder can be tuned through m_decoder until Make hands it over.
template <class IDecoderKind>
class StreamDecoderRig {
public:
    using Traits = FakeKind<IDecoderKind>;

    // Members are initialised in declaration order, so m_log must stay declared before
    // m_ownedDecoder, or the fake would be given a log pointer not yet constructed.
    StreamDecoderRig()
        : m_ownedDecoder(std::make_unique<FakeDecoder<IDecoderKind>>(m_log)), m_decoder(m_ownedDecoder.get()) {}

    void SetParent(std::vector<Fakes::PacketPlan> packets, std::int64_t duration = 10'000'000,
                   boost::intrusive_ptr<Conf::IFormatCodec> description = Traits::Description(),
                   MediaType media = Traits::MEDIA) {
        m_parent = new FakeParentStream(media, duration, std::move(description), std::move(packets));
    }

    boost::intrusive_ptr<typename MediaKind<IDecoderKind>::Stream> Make() {
        if (!m_parent) SetParent(Fakes::EvenPackets(5, STEP));
        // The release leaves m_ownedDecoder empty, so a rig can make one stream; a second needs a
        // new rig.
        UniquePtr<IDecoderKind> holder(m_ownedDecoder.release());
        auto stream = StreamDecoder<IDecoderKind>::Create(m_parent, holder);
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
