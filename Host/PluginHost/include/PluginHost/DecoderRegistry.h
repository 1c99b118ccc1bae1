#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include <FormatApi/FormatCodec.h>
#include <PluginHost/PluginModule.h>
#include <StreamApi/Decoder.h>
#include <StreamApi/Effects.h>
#include <StreamApi/Stream.h>

namespace Vexmor::Host {

// One factory the registrar keeps.
struct DecoderRegistration {
    std::string kind;  // "video", "audio" or "subtitle"
    std::string codecName;
    std::string implName;
};

// The host's registrar: the decoder factories that modules registered, by
// codec name and implementation name. The first registration of a name wins.
class DecoderRegistry final : public Proc::IRegistrar {
public:
    // Has the module register its factories, which are then known as its
    // own. Throws a ModuleFault when its Registrator fails or registers no
    // decoder.
    void Add(const PluginModule& module);

    unsigned GetHostVersion() const override { return Proc::HOST_INTERFACE_VERSION; }
    // Each returns false when the name was registered for that kind already.
    bool RegisterVideoDecoder(const std::string& codecName, const std::string& implName,
                              Proc::VideoDecoderFactory factory) override;
    bool RegisterAudioDecoder(const std::string& codecName, const std::string& implName,
                              Proc::AudioDecoderFactory factory) override;
    bool RegisterSubtitleDecoder(const std::string& codecName, const std::string& implName,
                                 Proc::SubtitleDecoderFactory factory) override;

    // nullptr when nothing is registered under those names.
    Proc::VideoDecoderFactory FindVideoDecoder(const std::string& codecName, const std::string& implName) const;
    Proc::AudioDecoderFactory FindAudioDecoder(const std::string& codecName, const std::string& implName) const;
    Proc::SubtitleDecoderFactory FindSubtitleDecoder(const std::string& codecName, const std::string& implName) const;

    std::size_t VideoCount() const { return m_video.size(); }
    std::size_t AudioCount() const { return m_audio.size(); }
    std::size_t SubtitleCount() const { return m_subtitle.size(); }

    // Every registration: video, then audio, then subtitles, each by codec
    // name and implementation name.
    std::vector<DecoderRegistration> Registrations() const;

    // True when a factory of the parent's kind is registered for its codec.
    bool CanDecode(Proc::IStreamRaw& parent,
                   const std::string& implName = Conf::IFormatCodec::DECODER_FFMPEG_IMPL) const;
    // The same for a stream of that media type and codec name; false for
    // types that have no decoders.
    bool CanDecode(MediaType type, const std::string& codecName,
                   const std::string& implName = Conf::IFormatCodec::DECODER_FFMPEG_IMPL) const;
    // The decoding stream that the factory of the parent's kind and codec
    // makes; throws a CoreException naming the kind and codec when none is
    // registered. A std::exception that a factory throws passes through; a
    // factory that throws anything else or makes no stream is a ModuleFault.
    // The same holds for every method of the stream: what is not a
    // std::exception becomes a ModuleFault naming the module, the codec and
    // the method.
    boost::intrusive_ptr<Proc::IStream> CreateDecoder(
        const boost::intrusive_ptr<Proc::IStreamRaw>& parent,
        const boost::intrusive_ptr<Proc::IEffectFactory>& effectFactory,
        const std::string& implName = Conf::IFormatCodec::DECODER_FFMPEG_IMPL) const;

    // A factory and the path of the module that registered it (empty when
    // registered directly).
    template <class Factory>
    struct Entry {
        Factory make;
        std::string module;
    };

private:
    using Key = std::pair<std::string, std::string>;
    std::size_t Count() const { return m_video.size() + m_audio.size() + m_subtitle.size(); }

    std::map<Key, Entry<Proc::VideoDecoderFactory>> m_video;
    std::map<Key, Entry<Proc::AudioDecoderFactory>> m_audio;
    std::map<Key, Entry<Proc::SubtitleDecoderFactory>> m_subtitle;
    std::string m_registering;
};

}  // namespace Vexmor::Host
