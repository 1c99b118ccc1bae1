#pragma once

#include <string>

#include <boost/intrusive_ptr.hpp>

#include <StreamApi/Effects.h>
#include <StreamApi/Stream.h>

// The version of the host's interfaces that a module is built against. A
// module exports Registrator under the version node VEXMOR_HOST_<version>; a
// host loads only modules of its own version.
#define VEXMOR_HOST_INTERFACE_VERSION 1

namespace Vexmor::Proc {

class IDecoder {
public:
    virtual ~IDecoder() = default;
};

class IDecoderVideo : public virtual IStreamVideo, public virtual IDecoder {};
class IDecoderAudio : public virtual IStreamAudio, public virtual IDecoder {};
class IDecoderSubtitle : public IStreamSubtitle, public virtual IDecoder {};

// A module's factory: the decoding stream over a parent stream of compressed
// packets. It may be called from any thread; failures are thrown.
using VideoDecoderFactory = boost::intrusive_ptr<IStreamVideo> (*)(
    const boost::intrusive_ptr<IStreamRaw>& parentStream,
    const boost::intrusive_ptr<IEffectFactory>& effectFactory);
using AudioDecoderFactory = boost::intrusive_ptr<IStreamAudio> (*)(
    const boost::intrusive_ptr<IStreamRaw>& parentStream,
    const boost::intrusive_ptr<IEffectFactory>& effectFactory);
using SubtitleDecoderFactory = boost::intrusive_ptr<IStreamSubtitle> (*)(
    const boost::intrusive_ptr<IStreamRaw>& parentStream,
    const boost::intrusive_ptr<IEffectFactory>& effectFactory);

constexpr unsigned HOST_INTERFACE_VERSION = VEXMOR_HOST_INTERFACE_VERSION;

// What a module's Registrator(IRegistrar*) gets: it registers one factory per
// codec name (FFmpeg's, "h264") and implementation name. Each Register call
// answers false when that pair is taken for the kind (the first one wins).
class IRegistrar {
public:
    virtual ~IRegistrar() = default;
    virtual unsigned GetHostVersion() const = 0;
    virtual bool RegisterVideoDecoder(const std::string& codecName, const std::string& implName,
                                      VideoDecoderFactory factory) = 0;
    virtual bool RegisterAudioDecoder(const std::string& codecName, const std::string& implName,
                                      AudioDecoderFactory factory) = 0;
    virtual bool RegisterSubtitleDecoder(const std::string& codecName, const std::string& implName,
                                         SubtitleDecoderFactory factory) = 0;
};

}  // namespace Vexmor::Proc
