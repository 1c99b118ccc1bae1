/*
 * Gives the three stream kinds their default GetFormatCodecBase, which returns the result of the
 * typed GetFormatCodec as the common base, and defines the resampler's class id.
 */
#include <StreamApi/Decoder.h>
#include <StreamApi/Effects.h>
#include <StreamApi/Stream.h>

namespace Vexmor::Proc {

boost::intrusive_ptr<Conf::IFormatCodec> IStreamVideo::GetFormatCodecBase() { return GetFormatCodec(); }
boost::intrusive_ptr<Conf::IFormatCodec> IStreamAudio::GetFormatCodecBase() { return GetFormatCodec(); }
boost::intrusive_ptr<Conf::IFormatCodec> IStreamSubtitle::GetFormatCodecBase() { return GetFormatCodec(); }

const std::string IResample::CLASS_ID = "Vexmor.Effect.Resample";

}  // namespace Vexmor::Proc
