#pragma once

// What avunpack tells on standard error while it works: one-line notices, the
// warnings of the plug-in and the host, and the progress bar that neither may
// mix with.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <glog/logging.h>

namespace Vexmor::Host::Cli {

// Writes line and a newline to standard error, clearing the progress bar
// first; safe from any thread.
void PrintNotice(const std::string& line);

// A progress bar on standard error when it is a terminal: percent, elapsed
// time and speed. Left out when item lines go to the same terminal.
class ProgressBar {
public:
    ProgressBar(std::int64_t start, std::int64_t end, bool itemLinesOnStdout);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;
    bool IsShown() const { return m_shown; }
    void Show(std::int64_t position);
    // Draws 100 % and clears the bar, before the summary is printed.
    void Finish();

private:
    void Draw(int percent, std::int64_t position);

    std::int64_t m_start;
    std::int64_t m_end;
    bool m_shown;
    int m_percent = -1;
    std::chrono::steady_clock::time_point m_began;
};

// A warning of the plug-in or the host, with the file and, where it is
// known, the stream it is about.
struct Warning {
    std::string file;
    int stream = -1;          // the stream's index in the file; -1: not known
    std::string streamName;   // "v:0", empty when the stream is not known
    std::string message;
};

// The glog warnings and errors logged while it is installed. Each is printed
// as one line naming the file and the stream (with --verbose glog prints its
// own lines instead) and kept for the JSON report.
class WarningLog final : public google::LogSink {
public:
    WarningLog(std::string program, std::string file, bool print);
    ~WarningLog() override;
    WarningLog(const WarningLog&) = delete;
    WarningLog& operator=(const WarningLog&) = delete;

    // A stream being decoded, for naming the stream of a warning.
    void AddStream(unsigned index, const std::string& name, const std::string& codec, char kind);

    using google::LogSink::send;
    void send(google::LogSeverity severity, const char* fullFilename, const char* baseFilename, int line,
              const google::LogMessageTime& time, const char* message, std::size_t length) override;

    std::vector<Warning> Warnings() const;

private:
    struct Stream {
        unsigned index;
        std::string name;
        std::string codec;
        char kind;
    };
    const Stream* StreamOf(const std::string& message) const;

    const std::string m_program;
    const std::string m_file;
    const bool m_print;
    mutable std::mutex m_mutex;
    std::vector<Stream> m_streams;
    std::vector<Warning> m_warnings;
};

}  // namespace Vexmor::Host::Cli
