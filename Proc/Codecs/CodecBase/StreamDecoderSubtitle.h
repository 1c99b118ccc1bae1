#pragma once

#include <cstdint>

#include <boost/intrusive_ptr.hpp>

#include <BaseApi/RefCount.h>
#include <Codecs/CodecBase/DecoderInternal.h>
#include <Codecs/CodecBase/StreamDecoderBaseImpl.h>
#include <StreamApi/Decoder.h>
#include <StreamApi/Stream.h>

namespace Vexmor::Proc::Codec {

// The host's subtitle stream of decoded items over a compressed parent. Items
// come as they are decoded: nothing is filled in before a late one.
// (IDecoderSubtitle holds IStreamSubtitle itself, so it is not named again.)
class StreamDecoderSubtitle : public StreamDecoderImpl<IDecoderSubtitle>,
                              public virtual IDecoderSubtitle,
                              public virtual IStream,
                              public virtual IRefCountable,
                              public virtual IDecoder {
public:
    // Takes the decoder out of the holder only when the parent is a subtitle stream.
    static boost::intrusive_ptr<IStreamSubtitle> Create(const boost::intrusive_ptr<IStreamRaw>& parentStream,
                                                        UniquePtr<IDecoderSubtitle>& decoder);

    ~StreamDecoderSubtitle() override;

protected:
    StreamDecoderSubtitle(const boost::intrusive_ptr<IStreamRaw>& parentStream, UniquePtr<IDecoderSubtitle>& decoder);

    // Running out of subtitles after a seek still reaches the position.
    bool IsEndAfterSeekAllowed() override { return true; }

    boost::intrusive_ptr<IDataSubtitle> DuplicateDataAtBeginStream(
        const boost::intrusive_ptr<const IDataSubtitle>& data, const std::int64_t& time) const override;

    VEXMOR_IMPLEMENT_REFCOUNT();
};

}  // namespace Vexmor::Proc::Codec
