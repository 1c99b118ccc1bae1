#pragma once

// The plug-in's stream decoder for a compressed stream of any kind, as the
// host's factories would make it.

#include <exception>

#include <boost/intrusive_ptr.hpp>

#include <Codecs/AvUnpack/decoder_ff_audio.h>
#include <Codecs/AvUnpack/decoder_ff_video.h>
#include <Codecs/CodecBase/StreamDecoderAudio.h>
#include <Codecs/CodecBase/StreamDecoderVideo.h>
#include <Effects/EffectFactory.h>
#include <StreamApi/Stream.h>

namespace Vexmor::Fuzz {

// Empty when the plug-in refuses the stream (a clear error) or has no decoder
// of its kind.
inline boost::intrusive_ptr<Proc::IStream> OpenDecoded(const boost::intrusive_ptr<Proc::IStreamRaw>& parent) {
    try {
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
            return nullptr;
        }
    } catch (const std::exception&) {
        return nullptr;
    }
}

}  // namespace Vexmor::Fuzz
