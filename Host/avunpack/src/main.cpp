// avunpack: runs the host's demuxer and the plug-in on media files.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <boost/exception/get_error_info.hpp>
#include <glog/logging.h>

#include <BaseApi/Exception.h>

#include "Commands.h"
#include "Notices.h"

extern "C" {
#include <libavutil/log.h>
}

namespace Vexmor::Host::Cli {

namespace {
// Set only by LogVerbosely; other files read it through Verbose().
bool g_verbose = false;
}  // namespace

// Prefers the TagDescription text when the exception is also a boost::exception. The dynamic_cast
// gives null for other types, and those, like a boost exception without that tag, fall back on
// what().
std::string ErrorMessage(const std::exception& error) {
    if (const auto* boostError = dynamic_cast<const boost::exception*>(&error)) {
        if (const std::string* description = boost::get_error_info<TagDescription>(*boostError)) return *description;
    }
    return error.what();
}

std::string JsonString(const std::string& text) {
    std::string json = "\"";
    // Read as unsigned char, so the bytes of non-ASCII UTF-8 text, 0x80 and above, are not
    // negative and pass unchanged instead of meeting the test for control characters.
    for (const unsigned char c : text) {
        switch (c) {
        case '"': json += "\\\""; break;
        case '\\': json += "\\\\"; break;
        case '\n': json += "\\n"; break;
        case '\r': json += "\\r"; break;
        case '\t': json += "\\t"; break;
        default:
            if (c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                json += escaped;
            } else {
                json += static_cast<char>(c);
            }
        }
    }
    return json + "\"";
}

// Asked before the command parses its arguments, so --help works even beside options the command
// would refuse. After "--" the same word is a plain argument.
bool WantsHelp(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        if (arg == "--") return false;
        if (arg == "--help" || arg == "-h") return true;
    }
    return false;
}

bool Verbose() { return g_verbose; }

namespace {

// Each subcommand lives in a file of its own; list it here.
const std::vector<const Command*>& Commands() {
    // Built on the first call, so it does not depend on the order in which static objects of
    // different files are set up. The order here is the order in the help.
    static const std::vector<const Command*> commands = {&ProbeCommand(), &DecodeCommand(), &DecodersCommand()};
    return commands;
}

const Command* FindCommand(const std::string& name) {
    for (const Command* command : Commands()) {
        if (name == command->name) return command;
    }
    return nullptr;
}

void PrintHelp(std::ostream& out) {
    out << "Usage: avunpack [--verbose] [--v LEVEL] COMMAND [ARGUMENTS]\n"
           "\n"
           "Runs the host's demuxer and the AvUnpack decoders on local media files.\n"
           "\n"
           "Commands:\n";
    for (const Command* command : Commands()) {
        // The name column is 12 wide, and a command name must not exceed it, as the subtraction is
        // unsigned; "probe" gets seven spaces.
        out << "  " << command->name << std::string(12 - std::string(command->name).size(), ' ') << command->summary
            << "\n";
    }
    out << "  help [COMMAND]  this text, or the help of a command\n"
           "\n"
           "Options:\n"
           "  --verbose   show FFmpeg's own messages, the host's traces and warnings in\n"
           "              glog's own format\n"
           "  --v LEVEL   also the plug-in's traces up to LEVEL (1: the end of the data\n"
           "              after a seek; 4001: every decoded item); implies --verbose\n"
           "  -h, --help  this text; `avunpack COMMAND --help` documents a command\n"
           "  --version   the program's, the host interface's and FFmpeg's versions\n"
           "  These options may also follow the command, and every option of a\n"
           "  command may be written --option=value; \"--\" ends the options.\n"
           "\n"
           "Errors go to standard error; the exit status is 0 on success, 1 when a\n"
           "file cannot be processed (for decode: also when a stream that --stream\n"
           "names fails or when no stream decoded) and 2 for bad usage.\n";
}

// Warnings reach the user through the commands' own lines (a glog sink);
// glog writes no file and prints only what is fatal.
void LogQuietly() {
    FLAGS_logtostderr = false;
    FLAGS_stderrthreshold = google::GLOG_FATAL;
    // Warnings have to pass this level to reach a sink at all; the threshold above only keeps them
    // off standard error.
    FLAGS_minloglevel = google::GLOG_WARNING;
    for (const google::LogSeverity severity :
         {google::GLOG_INFO, google::GLOG_WARNING, google::GLOG_ERROR, google::GLOG_FATAL}) {
        google::SetLogDestination(severity, "");
    }
    // FFmpeg's own lines would bury the one-line error; --verbose shows them.
    av_log_set_level(AV_LOG_QUIET);
}

// Undoes the quiet settings that main makes before it reads the options. A second call changes
// nothing, so --verbose and --v may both be given.
void LogVerbosely() {
    g_verbose = true;
    FLAGS_logtostderr = true;
    FLAGS_minloglevel = google::GLOG_INFO;
    av_log_set_level(AV_LOG_INFO);
}

// std::stoi stops at the first character that does not belong to the number, so end must equal the
// length: "1x" gives end 1 of 2 and is refused. Text without a number, or one out of int's range,
// throws and ends in the same usage error.
int ParseLevel(const std::string& text) {
    try {
        std::size_t end = 0;
        const int level = std::stoi(text, &end);
        if (end == text.size()) return level;
    } catch (const std::exception&) {
    }
    throw UsageError("--v needs a number, not '" + text + "'");
}

// --verbose and --v LEVEL (or --v=LEVEL) wherever they stand before "--":
// before the command or among its arguments.
void TakeGlobalOptions(std::vector<std::string>& args) {
    // i moves on only past an argument that stays; after an erase the next one has moved into its
    // place. The "--" itself is left for the command's own parser.
    for (std::size_t i = 0; i < args.size() && args[i] != "--";) {
        if (args[i] == "--verbose") {
            LogVerbosely();
        } else if (args[i] == "--v" || args[i].rfind("--v=", 0) == 0) {
            if (args[i] == "--v") {
                if (i + 1 >= args.size()) throw UsageError("--v needs a level");
                FLAGS_v = ParseLevel(args[i + 1]);
                // The value goes first, while i still points at the option, which the erase at the
                // end of the loop removes: "--v 1 probe x" becomes "probe x".
                args.erase(args.begin() + static_cast<std::ptrdiff_t>(i) + 1);
            } else {
                FLAGS_v = ParseLevel(args[i].substr(4));
            }
            LogVerbosely();
        } else {
            ++i;
            continue;
        }
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

int Usage(const std::string& message) {
    std::cerr << "avunpack: " << message << "\nTry 'avunpack --help'.\n";
    return 2;
}

}  // namespace
}  // namespace Vexmor::Host::Cli

int main(int argc, char** argv) {
    using namespace Vexmor::Host::Cli;
    google::InitGoogleLogging(argv[0]);
    LogQuietly();
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        // Done before the command is looked up, so that for "--verbose probe x" the first argument
        // left is "probe".
        TakeGlobalOptions(args);
    } catch (const UsageError& error) {
        return Usage(error.what());
    }
    if (args.empty()) return Usage("no command given");
    const std::string name = args.front();
    args.erase(args.begin());
    if (name == "--help" || name == "-h") {
        PrintHelp(std::cout);
        return 0;
    }
    if (name == "--version") {
        PrintVersion(std::cout);
        return 0;
    }
    if (name == "help") {
        if (args.empty()) {
            PrintHelp(std::cout);
            return 0;
        }
        const Command* command = FindCommand(args.front());
        if (!command) return Usage("unknown command '" + args.front() + "'");
        command->help(std::cout);
        return 0;
    }
    const Command* command = FindCommand(name);
    if (!command) return Usage("unknown command '" + name + "'");
    if (WantsHelp(args)) {
        command->help(std::cout);
        return 0;
    }
    try {
        return command->run(args, std::cout);
    } catch (const UsageError& error) {
        // Bad arguments end with status 2; this handler stands ahead of the general one, which
        // returns 1.
        return Usage(std::string(command->name) + ": " + error.what());
    } catch (const std::exception& error) {
        // What the command has already written is flushed first, so that it appears before the
        // error when both go to one terminal.
        std::cout.flush();
        PrintNotice("avunpack " + std::string(command->name) + ": " + ErrorMessage(error));
        return 1;
    } catch (...) {
        // Only a module's code throws what is not a std::exception.
        std::cout.flush();
        PrintNotice("avunpack " + std::string(command->name) +
                    ": the plug-in module failed with something that is not a std::exception");
        return 1;
    }
}
