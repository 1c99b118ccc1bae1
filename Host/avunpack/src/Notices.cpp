/*
 * Keeps notices, a progress bar and glog warnings from running into each other on standard error.
 * Whoever prints a line first wipes the bar, and the next Show draws it again; a shared lock and
 * flag make this work across threads. WarningLog receives glog messages for as long as it lives,
 * tries to name the stream each is about, stores them and may print them as notices. Streams must
 * be added before the warnings that are to be matched to them.
 */
#include "Notices.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include <DataApi/TimeArithmetic.h>

namespace Vexmor::Host::Cli {
namespace {

// Standard error is shared by the bar, the notices and warnings from the
// decoding threads: one lock orders them.
std::mutex g_stderrMutex;
// True while a bar stands on the terminal's current line; read and changed only under
// g_stderrMutex.
bool g_barDrawn = false;

// The caller must hold g_stderrMutex, which is not recursive and so cannot be taken again here.
// The sequence returns to the line start and erases to its end.
void ClearBarLocked() {
    if (!g_barDrawn) return;
    std::fputs("\r\033[K", stderr);
    g_barDrawn = false;
}

// A glog message as one line: its first.
std::string FirstLine(const char* message, std::size_t length) {
    // The length is passed on because the message need not end in a zero. Without a line break
    // find gives npos and substr keeps everything.
    const std::string text(message, length);
    return text.substr(0, text.find('\n'));
}

bool StartsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

// The kind a warning is about, from the words it starts with; 0 when it names none.
char KindNamed(const std::string& message) {
    if (StartsWith(message, "Subtitle") || StartsWith(message, "DVB subtitle")) return 's';
    if (StartsWith(message, "Audio")) return 'a';
    if (StartsWith(message, "The video") || StartsWith(message, "Video")) return 'v';
    return 0;
}

}  // namespace

void PrintNotice(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_stderrMutex);
    ClearBarLocked();
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

// The range test does more than hide a pointless bar: it keeps Show from dividing by zero and
// gives std::clamp bounds in the right order.
ProgressBar::ProgressBar(std::int64_t start, std::int64_t end, bool itemLinesOnStdout)
    : m_start(start),
      m_end(end),
      m_shown(isatty(STDERR_FILENO) && !(itemLinesOnStdout && isatty(STDOUT_FILENO)) && end != INT64_MIN &&
              end > start),
      m_began(std::chrono::steady_clock::now()) {}

// Wipes the bar when an exception skips Finish.
ProgressBar::~ProgressBar() {
    std::lock_guard<std::mutex> lock(g_stderrMutex);
    ClearBarLocked();
}

void ProgressBar::Show(std::int64_t position) {
    if (!m_shown || position == INT64_MIN) return;
    // From 2000000 to 10000000, position 4000000 gives 25 percent; positions outside the range
    // count as its nearer end.
    const std::int64_t reached = std::clamp(position, m_start, m_end);
    // In floating point: a hundred times a stated duration may leave the 64-bit range.
    const int percent = static_cast<int>(100.0 * static_cast<double>(Proc::TimeDifference(reached, m_start)) /
                                         static_cast<double>(Proc::TimeDifference(m_end, m_start)));
    std::lock_guard<std::mutex> lock(g_stderrMutex);
    // A notice cleared the bar: draw it again even at the same percent.
    if (percent == m_percent && g_barDrawn) return;
    m_percent = percent;
    Draw(percent, reached);
}

void ProgressBar::Finish() {
    if (!m_shown) return;
    {
        std::lock_guard<std::mutex> lock(g_stderrMutex);
        // Shows the full bar even if the last position fell short, then removes it so that later
        // output starts on a clean line.
        if (m_percent != 100 || !g_barDrawn) Draw(100, m_end);
        m_percent = 100;
        ClearBarLocked();
    }
}

// Expects g_stderrMutex to be held. At 25 percent, 10 of the 40 signs are printed and an empty
// string is padded to the other 30 places.
void ProgressBar::Draw(int percent, std::int64_t position) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_began).count();
    const double speed = seconds > 0 ? Proc::TimeDifference(position, m_start) / 1e6 / seconds : 0.0;
    const int filled = percent * 40 / 100;
    std::fprintf(stderr, "\r[%.*s%*s] %3d%%  %.1f s  %.1fx", filled, "========================================",
                 40 - filled, "", percent, seconds, speed);
    std::fflush(stderr);
    g_barDrawn = true;
}

WarningLog::WarningLog(std::string program, std::string file, bool print)
    : m_program(std::move(program)), m_file(std::move(file)), m_print(print) {
    // Comes last, when the members are ready, since another thread's warning may call send at
    // once.
    google::AddLogSink(this);
}

WarningLog::~WarningLog() { google::RemoveLogSink(this); }

void WarningLog::AddStream(unsigned index, const std::string& name, const std::string& codec, char kind) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_streams.push_back(Stream{index, name, codec, kind});
}

// Tries the stream number, the codec in brackets, the kind and finally a sole stream. Two matches
// count as none, so no warning is put on a guessed stream. The caller must hold m_mutex while
// using the result, as it points into m_streams.
const WarningLog::Stream* WarningLog::StreamOf(const std::string& message) const {
    const auto only = [&](auto matches) -> const Stream* {
        const Stream* found = nullptr;
        for (const Stream& stream : m_streams) {
            if (!matches(stream)) continue;
            if (found) return nullptr;
            found = &stream;
        }
        return found;
    };
    if (StartsWith(message, "Stream ")) {
        // "Stream 3 lost data" gives "3". With no second space the count becomes huge and substr
        // stops at the end of the text.
        const std::string index = message.substr(7, message.find(' ', 7) - 7);
        if (const Stream* named = only([&](const Stream& s) { return std::to_string(s.index) == index; })) return named;
    }
    if (const Stream* byCodec =
            only([&](const Stream& s) { return message.find("(" + s.codec + ")") != std::string::npos; })) {
        return byCodec;
    }
    // Returns even when nothing matches: an audio warning is not put on a file's only stream if
    // that is video.
    if (const char kind = KindNamed(message)) return only([&](const Stream& s) { return s.kind == kind; });
    return only([](const Stream&) { return true; });
}

void WarningLog::send(google::LogSeverity severity, const char*, const char*, int, const google::LogMessageTime&,
                      const char* message, std::size_t length) {
    if (severity < google::GLOG_WARNING) return;
    const std::string text = FirstLine(message, length);
    // A failure of a reading thread reaches the reader, which reports it once.
    if (StartsWith(text, "Background reading thread: ")) return;
    Warning warning{m_file, -1, "", text};
    std::string line = m_program + ": " + m_file + ": ";
    {
        // The block releases m_mutex before PrintNotice takes the other lock, so the two are never
        // held together.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (const Stream* stream = StreamOf(text)) {
            warning.stream = static_cast<int>(stream->index);
            warning.streamName = stream->name;
            line += "stream " + std::to_string(stream->index) + " (" + stream->name + ", " + stream->codec + "): ";
        }
        m_warnings.push_back(warning);
    }
    if (m_print) PrintNotice(line + text);
}

// Returns a copy, which the caller can walk while other threads still add warnings.
std::vector<Warning> WarningLog::Warnings() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_warnings;
}

}  // namespace Vexmor::Host::Cli
