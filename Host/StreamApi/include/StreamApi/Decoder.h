#pragma once

#include <string>

#include <boost/intrusive_ptr.hpp>

#include <StreamApi/Effects.h>
#include <StreamApi/Stream.h>

namespace Vexmor::Proc {

class IDecoder {
public:
    virtual ~IDecoder() = default;
};

class IDecoderVideo : public virtual IStreamVideo, public virtual IDecoder {};
class IDecoderAudio : public virtual IStreamAudio, public virtual IDecoder {};
class IDecoderSubtitle : public IStreamSubtitle, public virtual IDecoder {};

using VideoDecoderFactory = boost::intrusive_ptr<IStreamVideo> (*)(
    const boost::intrusive_ptr<IStreamRaw>& parentStream,
    const boost::intrusive_ptr<IEffectFactory>& effectFactory);
using AudioDecoderFactory = boost::intrusive_ptr<IStreamAudio> (*)(
    const boost::intrusive_ptr<IStreamRaw>& parentStream,
    const boost::intrusive_ptr<IEffectFactory>& effectFactory);
using SubtitleDecoderFactory = boost::intrusive_ptr<IStreamSubtitle> (*)(
    const boost::intrusive_ptr<IStreamRaw>& parentStream,
    const boost::intrusive_ptr<IEffectFactory>& effectFactory);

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
