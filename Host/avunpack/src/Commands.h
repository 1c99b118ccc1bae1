#pragma once

#include <exception>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace Vexmor::Host::Cli {

// A subcommand of avunpack. run gets the arguments after the subcommand's
// name and returns the exit status; it throws UsageError for bad arguments and
// any other exception for failures, which main reports.
struct Command {
    const char* name;
    const char* summary;
    int (*run)(const std::vector<std::string>& args, std::ostream& out);
    void (*help)(std::ostream& out);
};

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The message of an exception, with the description that host exceptions carry.
std::string ErrorMessage(const std::exception& error);

// text as a JSON string, quoted and escaped.
std::string JsonString(const std::string& text);

// Whether --verbose (or --v) was given: glog and FFmpeg then print their own lines.
bool Verbose();

// True when args ask for the subcommand's help.
bool WantsHelp(const std::vector<std::string>& args);

const Command& ProbeCommand();
const Command& DecodeCommand();
const Command& DecodersCommand();

// `avunpack --version`.
void PrintVersion(std::ostream& out);

}  // namespace Vexmor::Host::Cli
