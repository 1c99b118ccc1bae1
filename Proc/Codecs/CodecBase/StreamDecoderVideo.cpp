#include <Codecs/CodecBase/StreamDecoderVideo.h>

#include <algorithm>

#include <Exceptions.h>
#include <Timeline.h>

namespace Vexmor::Proc::Codec {

boost::intrusive_ptr<IStreamVideo> StreamDecoderVideo::Create(const boost::intrusive_ptr<IStreamRaw>& parentStream,
                                                              UniquePtr<IDecoderVideo>& decoder) {
    // An empty parent is rejected by the construction before anything is asked of it.
    if (parentStream && parentStream->GetMediaType() != MEDIA_TYPE_VIDEO) {
        THROW_EXCEPTION(DecoderException()
                        << TagDescription("Media type of input stream is incompatible with video decoder.")
                        << TagMediaType(parentStream->GetMediaType()));
    }
    return boost::intrusive_ptr<IStreamVideo>(new StreamDecoderVideo(parentStream, decoder));
}

StreamDecoderVideo::StreamDecoderVideo(const boost::intrusive_ptr<IStreamRaw>& parentStream,
                                       UniquePtr<IDecoderVideo>& decoder)
    : StreamDecoderImpl<IDecoderVideo>(parentStream, decoder, true) {}

// No hook may run once this part of the object is gone.
StreamDecoderVideo::~StreamDecoderVideo() { EndReadingThread(); }

boost::intrusive_ptr<IDataVideo> StreamDecoderVideo::DuplicateDataAtBeginStream(
    const boost::intrusive_ptr<const IDataVideo>& data, const std::int64_t& time) const {
    const std::int64_t wholeGap = CappedGap(data->GetTime(), time, INT64_MAX);
    const std::int64_t gap = wholeGap > MAX_GAP_IN_PIECES ? wholeGap : std::min(wholeGap, MAX_REPEAT_DURATION);
    // A filler is a new item on the picture's planes: pictures are never
    // written once decoded, so sharing them spares a copy per filler.
    boost::intrusive_ptr<IDataVideo> filler = data->Clone(true);
    filler->SetTime(time);
    filler->SetDuration(gap);
    return filler;
}

}  // namespace Vexmor::Proc::Codec
