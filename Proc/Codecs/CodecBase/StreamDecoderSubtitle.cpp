#include <Codecs/CodecBase/StreamDecoderSubtitle.h>

#include <stdexcept>

#include <Exceptions.h>

namespace Vexmor::Proc::Codec {

boost::intrusive_ptr<IStreamSubtitle> StreamDecoderSubtitle::Create(
    const boost::intrusive_ptr<IStreamRaw>& parentStream, UniquePtr<IDecoderSubtitle>& decoder) {
    // An empty parent is rejected by the construction before anything is asked of it.
    if (parentStream && parentStream->GetMediaType() != MEDIA_TYPE_SUBTITLE_BITMAP &&
        parentStream->GetMediaType() != MEDIA_TYPE_SUBTITLE_TEXT) {
        THROW_EXCEPTION(DecoderException()
                        << TagDescription("Media type of input stream is incompatible with subtitle decoder.")
                        << TagMediaType(parentStream->GetMediaType()));
    }
    return boost::intrusive_ptr<IStreamSubtitle>(new StreamDecoderSubtitle(parentStream, decoder));
}

StreamDecoderSubtitle::StreamDecoderSubtitle(const boost::intrusive_ptr<IStreamRaw>& parentStream,
                                             UniquePtr<IDecoderSubtitle>& decoder)
    : StreamDecoderImpl<IDecoderSubtitle>(parentStream, decoder, false) {}

// No hook may run once this part of the object is gone.
StreamDecoderSubtitle::~StreamDecoderSubtitle() { EndReadingThread(); }

boost::intrusive_ptr<IDataSubtitle> StreamDecoderSubtitle::DuplicateDataAtBeginStream(
    const boost::intrusive_ptr<const IDataSubtitle>& /*data*/, const std::int64_t& /*time*/) const {
    THROW_EXCEPTION(std::logic_error("This method should not be called"));
}

}  // namespace Vexmor::Proc::Codec
