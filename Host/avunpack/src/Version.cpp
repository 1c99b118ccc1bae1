// avunpack --version: the program's, the host interface's and FFmpeg's versions.
#include <ostream>
#include <string>

#include <StreamApi/Decoder.h>

#include "Commands.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace Vexmor::Host::Cli {
namespace {

// FFmpeg packs a version into one integer, with the minor and micro numbers in the two lowest
// bytes and the major above them: 0x3C1F66 becomes "60.31.102".
std::string VersionText(unsigned version) {
    return std::to_string(AV_VERSION_MAJOR(version)) + "." + std::to_string(AV_VERSION_MINOR(version)) + "." +
           std::to_string(AV_VERSION_MICRO(version));
}

// Pads the name to 15 columns. It must not be longer than that, because the subtraction is
// unsigned; "libavutil" gets six spaces.
void PrintLibrary(std::ostream& out, const char* name, unsigned built, unsigned running) {
    out << "  " << name << std::string(15 - std::string(name).size(), ' ') << VersionText(built) << " / "
        << VersionText(running) << "\n";
}

}  // namespace

void PrintVersion(std::ostream& out) {
    out << "avunpack " << AVUNPACK_VERSION << "\n"
        << "host interface version " << Proc::HOST_INTERFACE_VERSION << "\n"
        << "FFmpeg libraries (built with / running with):\n";
    // The macro is fixed when this program is compiled, while the function asks the library loaded
    // at run time; the two differ when a shared library was replaced since.
    PrintLibrary(out, "libavcodec", LIBAVCODEC_VERSION_INT, avcodec_version());
    PrintLibrary(out, "libavformat", LIBAVFORMAT_VERSION_INT, avformat_version());
    PrintLibrary(out, "libavutil", LIBAVUTIL_VERSION_INT, avutil_version());
    PrintLibrary(out, "libswscale", LIBSWSCALE_VERSION_INT, swscale_version());
    PrintLibrary(out, "libswresample", LIBSWRESAMPLE_VERSION_INT, swresample_version());
}

}  // namespace Vexmor::Host::Cli
