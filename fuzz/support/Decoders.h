#pragma once

// The plug-in's stream decoder for a compressed stream of any kind, made by
// the plug-in's factories as the tests make it.

#include <exception>

#include <boost/intrusive_ptr.hpp>

#include <StreamApi/Stream.h>
#include <support/DecodedStreams.h>

namespace Vexmor::Fuzz {

// Empty when the plug-in refuses the stream (a clear error) or has no decoder
// of its kind.
inline boost::intrusive_ptr<Proc::IStream> OpenDecoded(const boost::intrusive_ptr<Proc::IStreamRaw>& parent) {
    try {
        return Test::OpenDecoded(parent);
    } catch (const std::exception&) {
        return nullptr;
    }
}

}  // namespace Vexmor::Fuzz
