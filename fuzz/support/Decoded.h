#pragma once

// What every fuzz target does with a decoded stream: read it, seek in it, and
// abort (a finding for libFuzzer) when the plug-in breaks a promise that holds
// for any input: video and audio items come in time order with a duration,
// subtitles in the order of their times.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include <boost/exception/exception.hpp>
#include <boost/intrusive_ptr.hpp>

#include <FormatApi/Types.h>
#include <StreamApi/Data.h>
#include <StreamApi/Stream.h>

namespace Vexmor::Fuzz {

// Reads stop here: a stated duration of hours on seconds of data is filled
// (known), and a run must stay quick enough to explore.
constexpr int MAX_ITEMS_PER_PASS = 4000;

[[noreturn]] inline void Finding(const char* what, std::int64_t a, std::int64_t b) {
    std::fprintf(stderr, "fuzz finding: %s (%lld, %lld)\n", what, static_cast<long long>(a),
                 static_cast<long long>(b));
    std::abort();
}

// VEXMOR_FUZZ_TRACE=1 prints every item, to read a finding by hand.
inline bool Tracing() {
    static const bool tracing = std::getenv("VEXMOR_FUZZ_TRACE") != nullptr;
    return tracing;
}

// The invariant of one pass of reads (from the start, or from a seek).
class OrderCheck {
public:
    // judged false: the input is in known-fault territory (see PacketInput.h).
    explicit OrderCheck(MediaType kind, bool judged = true)
        : m_kind(kind), m_judged(judged), m_timed(judged && (kind == MEDIA_TYPE_VIDEO || kind == MEDIA_TYPE_AUDIO)) {}

    void Item(const Proc::IData& item) {
        const std::int64_t time = item.GetTime();
        const std::int64_t duration = item.GetDuration();
        if (Tracing()) std::fprintf(stderr, "item %lld +%lld\n", static_cast<long long>(time), static_cast<long long>(duration));
        if (!m_timed) {
            // Subtitles may lack a time or a duration, but never go back.
            if (!m_judged || time == INT64_MIN) return;
            if (m_last != INT64_MIN && time < m_last) Finding("a subtitle before the one delivered last", time, m_last);
            m_last = time;
            return;
        }
        const bool video = m_kind == MEDIA_TYPE_VIDEO;
        if (time == INT64_MIN) Finding(video ? "a picture without a time" : "a chunk without a time", time, duration);
        if (duration < 0) {
            Finding(video ? "a picture with a negative duration" : "a chunk with a negative duration", time, duration);
        }
        if (m_last != INT64_MIN && time < m_last) {
            Finding(video ? "a picture before the one delivered last" : "a chunk before the one delivered last", time,
                    m_last);
        }
        m_last = time;
    }

private:
    const MediaType m_kind;
    const bool m_judged;
    const bool m_timed;
    std::int64_t m_last = INT64_MIN;
};

// Reads until the end (or the pass limit); false when the stream failed.
inline bool ReadPass(Proc::IStream& stream, MediaType kind, int limit = MAX_ITEMS_PER_PASS, bool judged = true) {
    OrderCheck check(kind, judged);
    try {
        for (int i = 0; i < limit; ++i) {
            const boost::intrusive_ptr<Proc::IData> item = stream.Read();
            if (!item) return true;
            check.Item(*item);
            if (i % 16 == 0) stream.GetPosition();
        }
        return true;
    } catch (const std::exception&) {
        // A clear error is an allowed answer to bad input.
        return false;
    }
}

// Seek, CompleteSeek and a pass of reads; errors are allowed answers.
inline void SeekAndRead(Proc::IStream& stream, MediaType kind, std::int64_t position, int limit,
                        bool judged = true) {
    if (Tracing()) std::fprintf(stderr, "seek %lld\n", static_cast<long long>(position));
    try {
        stream.Seek(position, nullptr);
        stream.CompleteSeek();
    } catch (const std::exception&) {
        return;
    }
    ReadPass(stream, kind, limit, judged);
}

// The host's other questions; an error is an allowed answer, a crash is not.
inline void AskAbout(Proc::IStream& stream) {
    try {
        stream.GetStatistic();
        stream.GetDuration();
    } catch (const std::exception&) {
    }
}

}  // namespace Vexmor::Fuzz
