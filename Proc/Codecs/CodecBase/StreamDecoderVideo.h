#pragma once

#include <cstdint>

#include <boost/intrusive_ptr.hpp>

#include <BaseApi/RefCount.h>
#include <Codecs/CodecBase/DecoderInternal.h>
#include <Codecs/CodecBase/StreamDecoderBaseImpl.h>
#include <StreamApi/Decoder.h>
#include <StreamApi/Stream.h>

namespace Vexmor::Proc::Codec {

// The host's video stream of decoded pictures over a compressed parent.
class StreamDecoderVideo : public StreamDecoderImpl<IDecoderVideo>,
                           public virtual IDecoderVideo,
                           public virtual IStreamVideo,
                           public virtual IStream,
                           public virtual IRefCountable,
                           public virtual IDecoder {
public:
    // Takes the decoder out of the holder only when the parent is a video stream.
    static boost::intrusive_ptr<IStreamVideo> Create(const boost::intrusive_ptr<IStreamRaw>& parentStream,
                                                     UniquePtr<IDecoderVideo>& decoder);

    ~StreamDecoderVideo() override;

protected:
    StreamDecoderVideo(const boost::intrusive_ptr<IStreamRaw>& parentStream, UniquePtr<IDecoderVideo>& decoder);

    // A seek after which no picture follows has not reached its position.
    bool IsEndAfterSeekAllowed() override { return false; }

    boost::intrusive_ptr<IDataVideo> DuplicateDataAtBeginStream(const boost::intrusive_ptr<const IDataVideo>& data,
                                                                const std::int64_t& time) const override;

    VEXMOR_IMPLEMENT_REFCOUNT();
};

}  // namespace Vexmor::Proc::Codec
