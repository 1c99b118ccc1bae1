#pragma once

// The plug-in's stream decoder for a compressed stream of any kind, made by
// the plug-in's factories.

#include <exception>

#include <boost/intrusive_ptr.hpp>

#include <Codecs/AvUnpack/Registration.h>
#include <Effects/EffectFactory.h>
#include <StreamApi/Stream.h>

namespace Vexmor::Fuzz {

// Empty when the plug-in refuses the stream (a clear error) or has no decoder
// of its kind.
inline boost::intrusive_ptr<Proc::IStream> OpenDecoded(const boost::intrusive_ptr<Proc::IStreamRaw>& parent) {
    try {
        switch (parent->GetMediaType()) {
        case MEDIA_TYPE_VIDEO: return Proc::Codec::CreateVideoDecoderStream(parent, Proc::CreateEffectFactory());
        case MEDIA_TYPE_AUDIO:
            return Proc::Codec::CreateAudioDecoderStream(parent, Proc::CreateEffectFactory(Conf::SampleInfo()));
        case MEDIA_TYPE_SUBTITLE_TEXT:
        case MEDIA_TYPE_SUBTITLE_BITMAP:
            return Proc::Codec::CreateSubtitleDecoderStream(parent, Proc::CreateEffectFactory());
        default:
            return nullptr;
        }
    } catch (const std::exception&) {
        return nullptr;
    }
}

}  // namespace Vexmor::Fuzz
