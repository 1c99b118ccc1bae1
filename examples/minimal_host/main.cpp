// minimal_host FILE: loads the installed AvUnpack module through the
// registrar, decodes every stream of FILE and prints what each gave.
#include <cstdint>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include <boost/exception/get_error_info.hpp>
#include <glog/logging.h>

#include <BaseApi/Exception.h>
#include <Demuxer/Demuxer.h>
#include <Effects/EffectFactory.h>
#include <PluginHost/DecoderRegistry.h>
#include <PluginHost/PluginModule.h>

using namespace Vexmor;

struct Decoded {
    unsigned index;
    MediaType type;
    boost::intrusive_ptr<Proc::IStream> stream;
    long items = 0;
    long samples = 0;
    bool ended = false;
};

// The host's exceptions carry their text as a TagDescription.
std::string MessageOf(const std::exception& error) {
    const auto* boostError = dynamic_cast<const boost::exception*>(&error);
    const std::string* description = boostError ? boost::get_error_info<TagDescription>(*boostError) : nullptr;
    return description ? *description : error.what();
}

// Counts one item: a picture, a chunk of samples or a subtitle item.
void Count(Decoded& decoded, const Proc::IData& item) {
    ++decoded.items;
    if (const auto* chunk = dynamic_cast<const Proc::IDataAudio*>(&item)) decoded.samples += chunk->GetSampleCount();
}

// Reads the streams together, always the one that is furthest behind, as a
// player does: the demuxer feeds every open stream from one reading loop.
void DecodeAll(std::vector<Decoded>& streams) {
    for (;;) {
        Decoded* next = nullptr;
        for (Decoded& decoded : streams) {
            if (!decoded.ended && (!next || decoded.stream->GetPosition() < next->stream->GetPosition())) {
                next = &decoded;
            }
        }
        if (!next) return;
        const boost::intrusive_ptr<Proc::IData> item = next->stream->Read();
        if (item) Count(*next, *item);
        else next->ended = true;
    }
}

void Print(const Decoded& decoded) {
    std::cout << "stream " << decoded.index << ": ";
    if (decoded.type == MEDIA_TYPE_VIDEO) std::cout << decoded.items << " pictures\n";
    else if (decoded.type == MEDIA_TYPE_AUDIO) std::cout << decoded.samples << " samples\n";
    else std::cout << decoded.items << " subtitle items\n";
}

int main(int argc, char** argv) {
    google::InitGoogleLogging(argv[0]);
    if (argc != 2) {
        std::cerr << "usage: minimal_host FILE\n";
        return 2;
    }
    try {
        Host::DecoderRegistry registry;
        Host::PluginModule::Load(Host::InstalledPluginDir() + "/" + Host::PluginModuleFileName())->Register(registry);
        const auto demuxer = Host::Demuxer::Open(argv[1]);
        const auto effects = Proc::CreateEffectFactory();
        std::vector<Decoded> streams;
        for (unsigned index = 0; index < demuxer->GetStreamCount(); ++index) {
            const Host::StreamInfo info = demuxer->GetStreamInfo(index);
            if (info.type == MEDIA_TYPE_UNKNOWN) continue;
            const auto parent = demuxer->GetStream(index);
            if (!registry.CanDecode(*parent)) continue;
            streams.push_back(Decoded{index, info.type, registry.CreateDecoder(parent, effects)});
        }
        DecodeAll(streams);
        for (Decoded& decoded : streams) {
            Print(decoded);
            decoded.stream->Close();
        }
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "minimal_host: " << MessageOf(error) << "\n";
        return 1;
    }
}
