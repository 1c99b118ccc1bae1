// The module's one export.
#include <Codecs/AvUnpack/Export.h>
#include <Codecs/AvUnpack/Registration.h>
#include <FormatApi/CodecMaps.h>

// Passes the host's registrar and the three FFmpeg codec tables on to RegisterDecoders. A null
// registrar registers nothing, and C linkage keeps the exported symbol unmangled.
extern "C" AVUNPACK_EXPORT void Registrator(Vexmor::Proc::IRegistrar* registrar) {
    if (!registrar) return;
    Vexmor::Proc::Codec::RegisterDecoders(*registrar, Vexmor::Conf::GetFFVideoCodecsMap(),
                                          Vexmor::Conf::GetFFAudioCodecsMap(),
                                          Vexmor::Conf::GetFFSubtitleCodecsMap());
}
