#pragma once

// Running avunpack, and the ffmpeg tool as a reference, as a user would.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace Vexmor::Test {

struct ProgramRun {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs a shell command line, collecting its output, error text and exit status.
inline ProgramRun RunCommandLine(const std::string& commandLine) {
    const std::string errPath = ::testing::TempDir() + "avunpack_stderr_" + std::to_string(::getpid());
    ProgramRun run;
    FILE* pipe = ::popen((commandLine + " 2>" + Quoted(errPath)).c_str(), "r");
    if (!pipe) return run;
    char buffer[1 << 16];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.out.append(buffer, n);
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream errFile(errPath);
    run.err.assign(std::istreambuf_iterator<char>(errFile), std::istreambuf_iterator<char>());
    std::remove(errPath.c_str());
    return run;
}

inline ProgramRun RunProgram(const std::vector<std::string>& args) {
    std::string commandLine = Quoted(AVUNPACK_PROGRAM);
    for (const std::string& arg : args) commandLine += " " + Quoted(arg);
    return RunCommandLine(commandLine);
}

// A run of avunpack that must fail with that exit status and error text.
struct FailingRun {
    std::vector<std::string> args;
    int status;
    std::string err;
};

inline void ExpectFailures(const std::vector<FailingRun>& cases) {
    for (const FailingRun& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const ProgramRun run = RunProgram(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_THAT(run.err, ::testing::HasSubstr(c.err));
    }
}

// How often part stands in text.
inline std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// The item lines of --framemd5 output, without the comments.
inline std::vector<std::string> ItemLines(const std::string& frameMd5) {
    std::vector<std::string> lines;
    std::istringstream in(frameMd5);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] != '#') lines.push_back(line);
    }
    return lines;
}

// The standard output of a command line that must succeed.
inline std::string OutputOf(const std::string& commandLine) {
    const ProgramRun run = RunCommandLine(commandLine);
    if (run.status != 0) {
        throw std::runtime_error("'" + commandLine + "' failed with status " + std::to_string(run.status) + ": " +
                                 run.err);
    }
    return run.out;
}

}  // namespace Vexmor::Test
