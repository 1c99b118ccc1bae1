#pragma once

#include <cstdint>

#include <boost/intrusive_ptr.hpp>

#include <BaseApi/RefCount.h>
#include <Codecs/CodecBase/DecoderInternal.h>
#include <Codecs/CodecBase/StreamDecoderBaseImpl.h>
#include <Exceptions.h>
#include <MediaKinds.h>
#include <StreamApi/Stream.h>

namespace Vexmor::Proc::Codec {

// The host's stream of decoded items of one kind over a compressed parent.
// Only its two hooks differ by kind; each kind's source file defines them.
template <class IDecoderKind>
class StreamDecoder : public StreamDecoderImpl<IDecoderKind> {
    using Kind = MediaKind<IDecoderKind>;

public:
    using Data = typename Kind::Data;
    using DataPtr = boost::intrusive_ptr<Data>;

    // Takes the decoder out of the holder only when the parent is of the kind.
    static boost::intrusive_ptr<typename Kind::Stream> Create(const boost::intrusive_ptr<IStreamRaw>& parentStream,
                                                              UniquePtr<IDecoderKind>& decoder) {
        // An empty parent is rejected by the construction before anything is asked of it.
        if (parentStream && !TakesMediaType<IDecoderKind>(parentStream->GetMediaType())) {
            THROW_EXCEPTION(DecoderException() << TagDescription(Kind::MISMATCH)
                                               << TagMediaType(parentStream->GetMediaType()));
        }
        return boost::intrusive_ptr<typename Kind::Stream>(new StreamDecoder(parentStream, decoder));
    }

    // No hook may run once this part of the object is gone.
    ~StreamDecoder() override { this->EndReadingThread(); }

protected:
    StreamDecoder(const boost::intrusive_ptr<IStreamRaw>& parentStream, UniquePtr<IDecoderKind>& decoder)
        : StreamDecoderImpl<IDecoderKind>(parentStream, decoder) {}

    bool IsEndAfterSeekAllowed() override;
    DataPtr DuplicateDataAtBeginStream(const boost::intrusive_ptr<const Data>& data,
                                       const std::int64_t& time) const override;

    VEXMOR_IMPLEMENT_REFCOUNT();
};

using StreamDecoderVideo = StreamDecoder<IDecoderVideo>;
using StreamDecoderAudio = StreamDecoder<IDecoderAudio>;
using StreamDecoderSubtitle = StreamDecoder<IDecoderSubtitle>;

// A seek after which no picture follows has not reached its position.
template <>
bool StreamDecoderVideo::IsEndAfterSeekAllowed();
// A copy of the picture from time on, lasting the gap (or a piece of it).
template <>
StreamDecoderVideo::DataPtr StreamDecoderVideo::DuplicateDataAtBeginStream(
    const boost::intrusive_ptr<const IDataVideo>& data, const std::int64_t& time) const;

// True when less than two samples' worth of time lies between the sought position and the end.
template <>
bool StreamDecoderAudio::IsEndAfterSeekAllowed();
// Silence in the chunk's format from time on, lasting the gap (or a piece of it).
template <>
StreamDecoderAudio::DataPtr StreamDecoderAudio::DuplicateDataAtBeginStream(
    const boost::intrusive_ptr<const IDataAudio>& data, const std::int64_t& time) const;

// Running out of subtitles after a seek still reaches the position.
template <>
bool StreamDecoderSubtitle::IsEndAfterSeekAllowed();
// Never called: subtitles fill no gaps.
template <>
StreamDecoderSubtitle::DataPtr StreamDecoderSubtitle::DuplicateDataAtBeginStream(
    const boost::intrusive_ptr<const IDataSubtitle>& data, const std::int64_t& time) const;

}  // namespace Vexmor::Proc::Codec
