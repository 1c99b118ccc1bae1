/*
 * Ties the codec names of three tables to factories that put an FFmpeg decoder over a raw stream.
 * RegisterDecoders walks the tables and gives the registrar the three Create functions as plain
 * function pointers; no decoder exists yet at that point. When a factory is called later, it goes
 * through CreateStream, which builds the decoder and wraps it together with the parent stream.
 */
#include <Codecs/AvUnpack/Registration.h>

#include <string>

#include <Codecs/AvUnpack/decoder_ff_audio.h>
#include <Codecs/AvUnpack/decoder_ff_subtitle.h>
#include <Codecs/AvUnpack/decoder_ff_video.h>
#include <Codecs/CodecBase/StreamDecoder.h>
#include <FormatApi/FormatCodec.h>

namespace Vexmor::Proc::Codec {
namespace {

// The holder deletes the decoder on every way out unless Create took it.
template <class IDecoderKind, class Decoder>
auto CreateStream(const boost::intrusive_ptr<IStreamRaw>& parentStream,
                  const boost::intrusive_ptr<IEffectFactory>& effectFactory) {
    // The decoder gets only the effect factory; the parent stream goes to the wrapper alone.
    UniquePtr<IDecoderKind> decoder(new Decoder(effectFactory));
    return StreamDecoder<IDecoderKind>::Create(parentStream, decoder);
}

// Factory is deduced from the member pointer and from the function, so a factory whose signature
// differs from what the registrar's method takes does not compile.
template <class Factory>
void RegisterEach(const Conf::CodecsMap& codecs, IRegistrar& registrar,
                  bool (IRegistrar::*registerDecoder)(const std::string&, const std::string&, Factory),
                  Factory factory) {
    for (const auto& entry : codecs) {
        // Only the mapped value counts as the codec name. Two keys that map to the same name
        // register it twice.
        const std::string name = entry.second;
        (registrar.*registerDecoder)(name, Conf::IFormatCodec::DECODER_FFMPEG_IMPL, factory);
    }
}

}  // namespace

boost::intrusive_ptr<IStreamVideo> CreateVideoDecoderStream(const boost::intrusive_ptr<IStreamRaw>& parentStream,
                                                            const boost::intrusive_ptr<IEffectFactory>& effectFactory) {
    return CreateStream<IDecoderVideo, DecoderFFMPEGVideo>(parentStream, effectFactory);
}

boost::intrusive_ptr<IStreamAudio> CreateAudioDecoderStream(const boost::intrusive_ptr<IStreamRaw>& parentStream,
                                                            const boost::intrusive_ptr<IEffectFactory>& effectFactory) {
    return CreateStream<IDecoderAudio, DecoderFFMPEGAudio>(parentStream, effectFactory);
}

boost::intrusive_ptr<IStreamSubtitle> CreateSubtitleDecoderStream(
    const boost::intrusive_ptr<IStreamRaw>& parentStream, const boost::intrusive_ptr<IEffectFactory>& effectFactory) {
    return CreateStream<IDecoderSubtitle, DecoderFFMPEGSubtitle>(parentStream, effectFactory);
}

void RegisterDecoders(IRegistrar& registrar, const Conf::CodecsMap& videoCodecs, const Conf::CodecsMap& audioCodecs,
                      const Conf::CodecsMap& subtitleCodecs) {
    RegisterEach(videoCodecs, registrar, &IRegistrar::RegisterVideoDecoder, &CreateVideoDecoderStream);
    RegisterEach(audioCodecs, registrar, &IRegistrar::RegisterAudioDecoder, &CreateAudioDecoderStream);
    RegisterEach(subtitleCodecs, registrar, &IRegistrar::RegisterSubtitleDecoder, &CreateSubtitleDecoderStream);
}

}  // namespace Vexmor::Proc::Codec
