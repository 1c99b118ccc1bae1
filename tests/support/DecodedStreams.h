#pragma once

// The plug-in's stream decoder for a demuxed stream of any kind, as the host's
// factories make it, and a table of what each kind promises about its
// timeline. A kind whose decoder is not built yet has no entry.

#include <optional>
#include <stdexcept>

#include <boost/intrusive_ptr.hpp>

#include <Codecs/AvUnpack/decoder_ff_audio.h>
#include <Codecs/AvUnpack/decoder_ff_video.h>
#include <Codecs/CodecBase/StreamDecoderAudio.h>
#include <Codecs/CodecBase/StreamDecoderVideo.h>
#include <Effects/EffectFactory.h>
#include <FormatApi/Types.h>
#include <StreamApi/Stream.h>

namespace Vexmor::Test {

struct KindRules {
    MediaType kind;
    // Video and audio tile the timeline from the start or the position sought;
    // subtitles only come in order of their start.
    bool gapless;
};

// Empty when the plug-in has no stream decoder of that kind yet.
inline std::optional<KindRules> RulesOf(MediaType kind) {
    switch (kind) {
    case MEDIA_TYPE_VIDEO:
    case MEDIA_TYPE_AUDIO: return KindRules{kind, true};
    default: return std::nullopt;
    }
}

// Throws what the plug-in throws for a stream it refuses.
inline boost::intrusive_ptr<Proc::IStream> OpenDecoded(const boost::intrusive_ptr<Proc::IStreamRaw>& parent) {
    switch (parent->GetMediaType()) {
    case MEDIA_TYPE_VIDEO: {
        Proc::Codec::UniquePtr<Proc::IDecoderVideo> decoder(
            new Proc::Codec::DecoderFFMPEGVideo(Proc::CreateEffectFactory()));
        return Proc::Codec::StreamDecoderVideo::Create(parent, decoder);
    }
    case MEDIA_TYPE_AUDIO: {
        Proc::Codec::UniquePtr<Proc::IDecoderAudio> decoder(
            new Proc::Codec::DecoderFFMPEGAudio(Proc::CreateEffectFactory(Conf::SampleInfo())));
        return Proc::Codec::StreamDecoderAudio::Create(parent, decoder);
    }
    default:
        throw std::logic_error("no stream decoder for this media kind yet");
    }
}

}  // namespace Vexmor::Test
