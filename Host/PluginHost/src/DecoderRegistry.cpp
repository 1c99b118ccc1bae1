/*
 * Keeps decoder factories in three maps, one per kind, and turns a raw stream into a decoding one.
 * Add notes the module's path and calls its Registrator, which calls back into the Register
 * methods, so each entry is stored with the path of its module. CreateDecoder reads the media type
 * and codec name from the parent, looks up the entry, calls its factory and wraps the result, so
 * that faults are still attributed to the module later.
 */
#include <PluginHost/DecoderRegistry.h>

#include <BaseApi/Exception.h>
#include <FormatApi/Types.h>

#include "GuardedStream.h"

namespace Vexmor::Host {
namespace {

// Spells out the pair because the class's own Key is private; it must stay the same type as Key
// for the member maps to match.
template <class Factory>
using Entries = std::map<std::pair<std::string, std::string>, DecoderRegistry::Entry<Factory>>;

template <class Factory>
bool Keep(Entries<Factory>& factories, const std::string& codecName, const std::string& implName, Factory factory,
          const std::string& module) {
    // Null factories never enter a map, so Make can call a found entry's factory without checking
    // it.
    if (!factory) return false;
    // emplace leaves an existing entry untouched and reports false, which keeps both the first
    // factory and the first module's path.
    return factories.emplace(std::make_pair(codecName, implName), DecoderRegistry::Entry<Factory>{factory, module})
        .second;
}

template <class Factory>
const DecoderRegistry::Entry<Factory>* Find(const Entries<Factory>& factories, const std::string& codecName,
                                            const std::string& implName) {
    // The result points into the map. Map nodes do not move, so later registrations leave it
    // valid.
    const auto found = factories.find(std::make_pair(codecName, implName));
    return found == factories.end() ? nullptr : &found->second;
}

template <class Factory>
Factory FactoryOf(const DecoderRegistry::Entry<Factory>* entry) {
    return entry ? entry->make : nullptr;
}

// With a module path the error is a ModuleFault; a factory registered directly has no module to
// blame, so it gets the host's ordinary exception with similar wording.
[[noreturn]] void ThrowFactoryFault(const std::string& module, const std::string& codec, const std::string& what) {
    const std::string factory = "its decoder factory for codec '" + codec + "' ";
    if (module.empty()) VEXMOR_HOST_THROW("the decoder factory for codec '" + codec + "' " + what);
    ThrowModuleFault(module, factory + what);
}

// A std::exception is the decoder's own refusal of the stream and passes;
// anything else, or no stream, is the module breaking the interface. The
// stream is handed out behind the same boundary.
template <class Factory>
boost::intrusive_ptr<Proc::IStream> Make(const DecoderRegistry::Entry<Factory>& entry,
                                         const boost::intrusive_ptr<Proc::IStreamRaw>& parent,
                                         const boost::intrusive_ptr<Proc::IEffectFactory>& effectFactory,
                                         const std::string& codec) {
    // Declared outside the try block so the result outlives it. decltype does not call the
    // factory; it only takes the return type, which depends on the kind of decoder.
    decltype(entry.make(parent, effectFactory)) made;
    try {
        made = entry.make(parent, effectFactory);
    } catch (const std::exception&) {
        // This handler must stay ahead of the catch-all, which would otherwise turn a decoder's
        // refusal of a stream into a module fault.
        throw;
    } catch (...) {
        ThrowFactoryFault(entry.module, codec, "threw something that is not a std::exception");
    }
    if (!made) ThrowFactoryFault(entry.module, codec, "made no stream");
    // The path and codec travel with the wrapper, since its later error messages need them after
    // this entry is out of reach.
    return Guarded(std::move(made), StreamOrigin{entry.module, codec});
}

// Factory here stands for the whole map value, which is not used. Sorting comes from the map's
// pair key: codec name first, then implementation name.
template <class Factory>
void List(const std::map<std::pair<std::string, std::string>, Factory>& factories, const std::string& kind,
          std::vector<DecoderRegistration>& registrations) {
    for (const auto& entry : factories) {
        registrations.push_back(DecoderRegistration{kind, entry.first.first, entry.first.second});
    }
}

bool IsSubtitle(MediaType type) { return type == MEDIA_TYPE_SUBTITLE_TEXT || type == MEDIA_TYPE_SUBTITLE_BITMAP; }

// Throws on a missing description rather than returning an empty name. CanDecode on a stream
// therefore throws as well in that case, whatever the media type, instead of answering false.
std::string CodecOf(Proc::IStreamRaw& parent) {
    const boost::intrusive_ptr<Conf::IFormatCodec> described = parent.GetFormatCodecBase();
    if (!described) VEXMOR_HOST_THROW("the stream has no format description");
    return described->GetCodecID();
}

}  // namespace

void DecoderRegistry::Add(const PluginModule& module) {
    const std::size_t before = Count();
    // The registrar interface has no parameter for the module, so its path is passed to the
    // Register methods through this member.
    m_registering = module.GetPath();
    try {
        module.Register(*this);
    } catch (...) {
        // Cleared on failure as well as success; otherwise a later direct registration would be
        // credited to this module.
        m_registering.clear();
        throw;
    }
    m_registering.clear();
    // Compares totals over the three maps, so refused registrations do not count. If there were 5
    // entries and every name the module offers is already taken, the total stays 5 and the module
    // is reported as faulty.
    if (Count() == before) ThrowModuleFault(module.GetPath(), "its Registrator registered no decoder");
}

bool DecoderRegistry::RegisterVideoDecoder(const std::string& codecName, const std::string& implName,
                                           Proc::VideoDecoderFactory factory) {
    return Keep(m_video, codecName, implName, factory, m_registering);
}

bool DecoderRegistry::RegisterAudioDecoder(const std::string& codecName, const std::string& implName,
                                           Proc::AudioDecoderFactory factory) {
    return Keep(m_audio, codecName, implName, factory, m_registering);
}

bool DecoderRegistry::RegisterSubtitleDecoder(const std::string& codecName, const std::string& implName,
                                              Proc::SubtitleDecoderFactory factory) {
    return Keep(m_subtitle, codecName, implName, factory, m_registering);
}

Proc::VideoDecoderFactory DecoderRegistry::FindVideoDecoder(const std::string& codecName,
                                                            const std::string& implName) const {
    return FactoryOf(Find(m_video, codecName, implName));
}

Proc::AudioDecoderFactory DecoderRegistry::FindAudioDecoder(const std::string& codecName,
                                                            const std::string& implName) const {
    return FactoryOf(Find(m_audio, codecName, implName));
}

Proc::SubtitleDecoderFactory DecoderRegistry::FindSubtitleDecoder(const std::string& codecName,
                                                                  const std::string& implName) const {
    return FactoryOf(Find(m_subtitle, codecName, implName));
}

std::vector<DecoderRegistration> DecoderRegistry::Registrations() const {
    std::vector<DecoderRegistration> registrations;
    List(m_video, "video", registrations);
    List(m_audio, "audio", registrations);
    List(m_subtitle, "subtitle", registrations);
    return registrations;
}

// Takes the codec name from the stream's description and leaves the decision to the overload
// below.
bool DecoderRegistry::CanDecode(Proc::IStreamRaw& parent, const std::string& implName) const {
    return CanDecode(parent.GetMediaType(), CodecOf(parent), implName);
}

// Only looks the name up and makes no decoder, so true does not promise that the factory will
// accept a given stream.
bool DecoderRegistry::CanDecode(MediaType type, const std::string& codecName, const std::string& implName) const {
    if (type == MEDIA_TYPE_VIDEO) return FindVideoDecoder(codecName, implName) != nullptr;
    if (type == MEDIA_TYPE_AUDIO) return FindAudioDecoder(codecName, implName) != nullptr;
    if (IsSubtitle(type)) return FindSubtitleDecoder(codecName, implName) != nullptr;
    return false;
}

boost::intrusive_ptr<Proc::IStream> DecoderRegistry::CreateDecoder(
    const boost::intrusive_ptr<Proc::IStreamRaw>& parent,
    const boost::intrusive_ptr<Proc::IEffectFactory>& effectFactory, const std::string& implName) const {
    if (!parent) VEXMOR_HOST_THROW("no stream to decode");
    const MediaType type = parent->GetMediaType();
    // Read before the type is examined, so a stream lacking a description fails with that reason
    // even if its type has no decoders.
    const std::string codec = CodecOf(*parent);
    if (type == MEDIA_TYPE_VIDEO) {
        // Each kind has its own factory type, hence one lookup per branch. Every branch returns or
        // throws, so control reaches the last line only for other types.
        if (const auto entry = Find(m_video, codec, implName)) return Make(*entry, parent, effectFactory, codec);
        VEXMOR_HOST_THROW("no video decoder is registered for codec '" + codec + "'");
    }
    if (type == MEDIA_TYPE_AUDIO) {
        if (const auto entry = Find(m_audio, codec, implName)) return Make(*entry, parent, effectFactory, codec);
        VEXMOR_HOST_THROW("no audio decoder is registered for codec '" + codec + "'");
    }
    if (IsSubtitle(type)) {
        if (const auto entry = Find(m_subtitle, codec, implName)) return Make(*entry, parent, effectFactory, codec);
        VEXMOR_HOST_THROW("no subtitle decoder is registered for codec '" + codec + "'");
    }
    // For MEDIA_TYPE_UNKNOWN the message reads "streams of media type 0 have no decoders".
    VEXMOR_HOST_THROW("streams of media type " + std::to_string(static_cast<int>(type)) + " have no decoders");
}

}  // namespace Vexmor::Host
