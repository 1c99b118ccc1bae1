#pragma once

#include <boost/intrusive_ptr.hpp>

#include <FormatApi/CodecMaps.h>
#include <StreamApi/Decoder.h>
#include <StreamApi/Effects.h>
#include <StreamApi/Stream.h>

namespace Vexmor::Proc::Codec {

// Registers a factory for every codec name of the tables: all video codecs,
// then all audio codecs, then all subtitle codecs, each in the tables' order.
void RegisterDecoders(IRegistrar& registrar, const Conf::CodecsMap& videoCodecs, const Conf::CodecsMap& audioCodecs,
                      const Conf::CodecsMap& subtitleCodecs);

// The factories: an FFmpeg decoder of the kind over parentStream.
boost::intrusive_ptr<IStreamVideo> CreateVideoDecoderStream(const boost::intrusive_ptr<IStreamRaw>& parentStream,
                                                            const boost::intrusive_ptr<IEffectFactory>& effectFactory);
boost::intrusive_ptr<IStreamAudio> CreateAudioDecoderStream(const boost::intrusive_ptr<IStreamRaw>& parentStream,
                                                            const boost::intrusive_ptr<IEffectFactory>& effectFactory);
boost::intrusive_ptr<IStreamSubtitle> CreateSubtitleDecoderStream(
    const boost::intrusive_ptr<IStreamRaw>& parentStream, const boost::intrusive_ptr<IEffectFactory>& effectFactory);

}  // namespace Vexmor::Proc::Codec
