#pragma once

// What the packet targets do with the stream decoder of their one stream:
// read it, seek where the input says, ask the host's other questions, close.
#include <cstdint>
#include <exception>

#include <boost/intrusive_ptr.hpp>

#include <FormatApi/Types.h>
#include <StreamApi/Stream.h>

#include "Decoded.h"
#include "Decoders.h"
#include "PacketInput.h"

namespace Vexmor::Fuzz {

// Each packet target's own part: make the stream decoder's parent of input.
void Run(const PacketInput& input);

inline void Exercise(const boost::intrusive_ptr<Proc::IStreamRaw>& parent, MediaType kind, const PacketInput& input) {
    boost::intrusive_ptr<Proc::IStream> stream = OpenDecoded(parent);
    if (!stream) return;
    ReadPass(*stream, kind);
    for (const std::int64_t seek : input.seeks) SeekAndRead(*stream, kind, seek, 300);
    AskAbout(*stream);
    try {
        stream->GetFormatCodecBase();
        stream->Close();
    } catch (const std::exception&) {
    }
}

}  // namespace Vexmor::Fuzz
