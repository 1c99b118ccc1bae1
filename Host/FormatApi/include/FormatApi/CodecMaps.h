#pragma once

#include <map>
#include <string>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace Vexmor::Conf {

using CodecsMap = std::map<AVCodecID, std::string>;

// Every codec id of the kind that libavcodec can decode, by FFmpeg's name.
const CodecsMap& GetFFVideoCodecsMap();
const CodecsMap& GetFFAudioCodecsMap();
const CodecsMap& GetFFSubtitleCodecsMap();

}  // namespace Vexmor::Conf
