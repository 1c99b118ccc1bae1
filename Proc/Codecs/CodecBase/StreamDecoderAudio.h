#pragma once

#include <cstdint>

#include <boost/intrusive_ptr.hpp>

#include <BaseApi/RefCount.h>
#include <Codecs/CodecBase/DecoderInternal.h>
#include <Codecs/CodecBase/StreamDecoderBaseImpl.h>
#include <StreamApi/Decoder.h>
#include <StreamApi/Stream.h>

namespace Vexmor::Proc::Codec {

// The host's audio stream of decoded chunks over a compressed parent.
class StreamDecoderAudio : public StreamDecoderImpl<IDecoderAudio>,
                           public virtual IDecoderAudio,
                           public virtual IStreamAudio,
                           public virtual IStream,
                           public virtual IRefCountable,
                           public virtual IDecoder {
public:
    // Takes the decoder out of the holder only when the parent is an audio stream.
    static boost::intrusive_ptr<IStreamAudio> Create(const boost::intrusive_ptr<IStreamRaw>& parentStream,
                                                     UniquePtr<IDecoderAudio>& decoder);

    ~StreamDecoderAudio() override;

protected:
    StreamDecoderAudio(const boost::intrusive_ptr<IStreamRaw>& parentStream, UniquePtr<IDecoderAudio>& decoder);

    // True when less than two samples' worth of time lies between the sought position and the end.
    bool IsEndAfterSeekAllowed() override;

    // Silence in the chunk's format from time on, lasting the gap (or a piece of it).
    boost::intrusive_ptr<IDataAudio> DuplicateDataAtBeginStream(const boost::intrusive_ptr<const IDataAudio>& data,
                                                                const std::int64_t& time) const override;

    VEXMOR_IMPLEMENT_REFCOUNT();
};

}  // namespace Vexmor::Proc::Codec
