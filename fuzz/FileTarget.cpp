// The whole path a user's file takes: bytes → the host's demuxer (reading a
// file in memory) → the plug-in's stream decoder for every stream of the file,
// read in turns as a host reading all streams would, then a seek or two.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include <Demuxer/Demuxer.h>

#include "support/Decoded.h"
#include "support/Decoders.h"
#include "support/Quiet.h"

namespace Vexmor::Fuzz {
namespace {

// The input as a file that only lives in memory.
class MemoryFile {
public:
    MemoryFile(const std::uint8_t* data, std::size_t size) : m_fd(memfd_create("fuzz-input", MFD_CLOEXEC)) {
        if (m_fd < 0) std::abort();
        for (std::size_t written = 0; written < size;) {
            const ssize_t n = write(m_fd, data + written, size - written);
            if (n <= 0) std::abort();
            written += static_cast<std::size_t>(n);
        }
    }
    ~MemoryFile() { close(m_fd); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    std::string Path() const { return "/proc/self/fd/" + std::to_string(m_fd); }

private:
    const int m_fd;
};

struct Opened {
    boost::intrusive_ptr<Proc::IStream> stream;
    MediaType kind;
    OrderCheck check;
    bool done = false;
};

std::vector<Opened> OpenEveryStream(Host::Demuxer& demuxer) {
    std::vector<Opened> streams;
    for (unsigned index = 0; index < demuxer.GetStreamCount(); ++index) {
        try {
            const MediaType kind = demuxer.GetStreamInfo(index).type;
            if (kind == MEDIA_TYPE_UNKNOWN) continue;
            boost::intrusive_ptr<Proc::IStream> stream = OpenDecoded(demuxer.GetStream(index));
            if (stream) streams.push_back({stream, kind, OrderCheck(kind)});
        } catch (const std::exception&) {
        }
    }
    return streams;
}

// One item of each stream in turn, so that no demuxer queue grows without need.
void ReadInTurns(std::vector<Opened>& streams) {
    for (int round = 0; round < MAX_ITEMS_PER_PASS; ++round) {
        bool any = false;
        for (Opened& opened : streams) {
            if (opened.done) continue;
            try {
                const boost::intrusive_ptr<Proc::IData> item = opened.stream->Read();
                if (!item) {
                    opened.done = true;
                    continue;
                }
                opened.check.Item(*item);
                any = true;
            } catch (const std::exception&) {
                opened.done = true;
            }
        }
        if (!any) return;
    }
}

// Where to seek, taken from the input so that the fuzzer steers it too.
std::int64_t SeekPosition(const std::uint8_t* data, std::size_t size, std::int64_t duration, std::size_t which) {
    const unsigned pick = size ? data[(size / 2 + which * 7) % size] : 0;
    if (duration <= 0 || duration == INT64_MIN) return static_cast<std::int64_t>(pick) * 20'000;
    if (pick >= 250) return duration + 1'000'000;  // past the end
    return static_cast<std::int64_t>(static_cast<double>(duration) * (pick % 100) / 100.0);
}

}  // namespace
}  // namespace Vexmor::Fuzz

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    Vexmor::Fuzz::Quiet();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Vexmor;
    Fuzz::MemoryFile file(data, size);
    boost::intrusive_ptr<Host::Demuxer> demuxer;
    try {
        demuxer = Host::Demuxer::Open(file.Path());
    } catch (const std::exception&) {
        return 0;  // not media: a clear error is the answer
    }
    std::vector<Fuzz::Opened> streams = Fuzz::OpenEveryStream(*demuxer);
    Fuzz::ReadInTurns(streams);
    for (std::size_t seek = 0; seek < 2; ++seek) {
        for (Fuzz::Opened& opened : streams) {
            const std::int64_t position = Fuzz::SeekPosition(data, size, opened.stream->GetDuration(), seek);
            Fuzz::SeekAndRead(*opened.stream, opened.kind, position, 200);
            Fuzz::AskAbout(*opened.stream);
        }
    }
    for (Fuzz::Opened& opened : streams) {
        try {
            opened.stream->Close();
        } catch (const std::exception&) {
        }
    }
    return 0;
}
