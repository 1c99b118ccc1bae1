// avunpack: runs the host's demuxer and the plug-in on media files.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <boost/exception/get_error_info.hpp>
#include <glog/logging.h>

#include <BaseApi/Exception.h>

#include "Commands.h"

extern "C" {
#include <libavutil/log.h>
}

namespace Vexmor::Host::Cli {

std::string ErrorMessage(const std::exception& error) {
    if (const auto* boostError = dynamic_cast<const boost::exception*>(&error)) {
        if (const std::string* description = boost::get_error_info<TagDescription>(*boostError)) return *description;
    }
    return error.what();
}

std::string JsonString(const std::string& text) {
    std::string json = "\"";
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

bool WantsHelp(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        if (arg == "--help" || arg == "-h") return true;
    }
    return false;
}

namespace {

// Each subcommand lives in a file of its own; list it here.
const std::vector<const Command*>& Commands() {
    static const std::vector<const Command*> commands = {&ProbeCommand(), &DecodeCommand()};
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
        out << "  " << command->name << std::string(12 - std::string(command->name).size(), ' ') << command->summary
            << "\n";
    }
    out << "  help [COMMAND]  this text, or the help of a command\n"
           "\n"
           "Options:\n"
           "  --verbose   show FFmpeg's own messages and the host's traces\n"
           "  --v LEVEL   also the plug-in's traces up to LEVEL (1: the end of the data\n"
           "              after a seek; 4001: every decoded item); implies --verbose\n"
           "  -h, --help  this text; `avunpack COMMAND --help` documents a command\n"
           "\n"
           "Errors go to standard error; the exit status is 0 on success, 1 when a\n"
           "file cannot be processed and 2 for bad usage.\n";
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
    FLAGS_logtostderr = true;
    FLAGS_minloglevel = google::GLOG_WARNING;
    // FFmpeg's own lines would bury the one-line error; --verbose shows them.
    av_log_set_level(AV_LOG_QUIET);

    std::vector<std::string> args(argv + 1, argv + argc);
    while (!args.empty() && (args.front() == "--verbose" || args.front() == "--v")) {
        if (args.front() == "--v") {
            if (args.size() < 2) return Usage("--v needs a level");
            try {
                FLAGS_v = std::stoi(args[1]);
            } catch (const std::exception&) {
                return Usage("--v needs a number, not '" + args[1] + "'");
            }
            args.erase(args.begin());
        }
        av_log_set_level(AV_LOG_INFO);
        FLAGS_minloglevel = google::GLOG_INFO;
        args.erase(args.begin());
    }
    if (args.empty()) return Usage("no command given");
    const std::string name = args.front();
    args.erase(args.begin());
    if (name == "--help" || name == "-h") {
        PrintHelp(std::cout);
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
        return Usage(std::string(command->name) + ": " + error.what());
    } catch (const std::exception& error) {
        std::cout.flush();
        std::cerr << "avunpack " << command->name << ": " << ErrorMessage(error) << "\n";
        return 1;
    } catch (...) {
        // Only a module's code throws what is not a std::exception.
        std::cout.flush();
        std::cerr << "avunpack " << command->name
                  << ": the plug-in module failed with something that is not a std::exception\n";
        return 1;
    }
}
