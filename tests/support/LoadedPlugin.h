#pragma once

// The AvUnpack module as a host loads it: once per test program, its
// factories in a registry; decoders come only through them.
#include <stdexcept>
#include <string>

#include <boost/intrusive_ptr.hpp>

#include <Demuxer/Demuxer.h>
#include <Effects/EffectFactory.h>
#include <PluginHost/DecoderRegistry.h>
#include <PluginHost/PluginModule.h>
#include <StreamApi/Stream.h>

namespace Vexmor::Test {

inline const Host::DecoderRegistry& PluginDecoders() {
    static const Host::DecoderRegistry registry = [] {
        Host::DecoderRegistry decoders;
        Host::PluginModule::Load(AVUNPACK_MODULE)->Register(decoders);
        return decoders;
    }();
    return registry;
}

// The decoding stream the module makes for the parent.
template <class StreamKind = Proc::IStream>
boost::intrusive_ptr<StreamKind> DecodeThroughPlugin(
    const boost::intrusive_ptr<Proc::IStreamRaw>& parent,
    const boost::intrusive_ptr<Proc::IEffectFactory>& effects = Proc::CreateEffectFactory()) {
    auto stream = boost::dynamic_pointer_cast<StreamKind>(PluginDecoders().CreateDecoder(parent, effects));
    if (!stream) throw std::runtime_error("the module made a stream of another kind");
    return stream;
}

// The first stream of that type in the file, decoded through the module.
template <class StreamKind>
boost::intrusive_ptr<StreamKind> DecodeFirstThroughPlugin(
    const std::string& path, MediaType type,
    const boost::intrusive_ptr<Proc::IEffectFactory>& effects = Proc::CreateEffectFactory()) {
    auto demuxer = Host::Demuxer::Open(path);
    const int index = demuxer->FindFirstStream(type);
    if (index < 0) throw std::runtime_error(path + " has no stream of media type " + std::to_string(int(type)));
    return DecodeThroughPlugin<StreamKind>(demuxer->GetStream(static_cast<unsigned>(index)), effects);
}

}  // namespace Vexmor::Test
