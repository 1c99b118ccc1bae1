// avunpack decoders: what the loaded plug-in module registered.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <PluginHost/DecoderRegistry.h>
#include <PluginHost/PluginModule.h>

#include "Commands.h"

namespace Vexmor::Host::Cli {
namespace {

struct DecodersArgs {
    bool json = false;
    std::string kind;  // empty: every kind
    // Empty: RunDecoders takes the default module's path.
    std::string modulePath;
};

// Returns the value unchanged or throws. The comparison is exact, so "Video" is refused here and
// does not end in an empty list.
std::string CheckedKind(const std::string& kind) {
    if (kind == "video" || kind == "audio" || kind == "subtitle") return kind;
    throw UsageError("bad --kind '" + kind + "': give video, audio or subtitle");
}

// Goes from left to right; if an option is given twice, the later value wins.
DecodersArgs ParseArgs(const std::vector<std::string>& args) {
    DecodersArgs parsed;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Moves i onto the value, so the loop's own increment then skips it. Whatever follows is
        // taken as it is: in "--module --json" the path becomes "--json". When nothing follows,
        // the error names the option, as arg still refers to it.
        const auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) throw UsageError(arg + " needs a value");
            return args[++i];
        };
        if (arg == "--json") {
            parsed.json = true;
        } else if (arg == "--kind") {
            parsed.kind = CheckedKind(value());
        } else if (arg == "--module") {
            parsed.modulePath = value();
        } else if (!arg.empty() && arg[0] == '-') {
            // The branch tests for an empty string before reading its first character; an empty
            // argument is reported as unexpected instead.
            throw UsageError("unknown option '" + arg + "'");
        } else {
            throw UsageError("unexpected argument '" + arg + "'");
        }
    }
    return parsed;
}

// Copies the matching registrations in the order the registry gives them; an empty kind matches
// all.
std::vector<DecoderRegistration> Listed(const DecoderRegistry& registry, const std::string& kind) {
    std::vector<DecoderRegistration> listed;
    for (const DecoderRegistration& registration : registry.Registrations()) {
        if (kind.empty() || registration.kind == kind) listed.push_back(registration);
    }
    return listed;
}

// Leaves at least one space after the text, so columns never run together: "video" in width 10
// gets five spaces, while a text of ten or more characters gets one and pushes the rest of its row
// to the right.
std::string Padded(const std::string& text, std::size_t width) {
    return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

void PrintTable(const std::string& module, const std::vector<DecoderRegistration>& listed, std::ostream& out) {
    out << "Module: " << module << "\n" << Padded("Kind", 10) << Padded("Codec", 24) << "Implementation\n";
    for (const DecoderRegistration& registration : listed) {
        out << Padded(registration.kind, 10) << Padded(registration.codecName, 24) << registration.implName << "\n";
    }
    // Counts the rows printed, so with --kind it is the number for that kind alone.
    out << listed.size() << " decoders\n";
}

// The separator goes before each entry but the first; with no entries the result is an empty array
// and still valid JSON.
void PrintJson(const std::string& module, const std::vector<DecoderRegistration>& listed, std::ostream& out) {
    out << "{\"module\": " << JsonString(module) << ", \"decoders\": [";
    for (std::size_t i = 0; i < listed.size(); ++i) {
        out << (i ? ", " : "") << "{\"codec\": " << JsonString(listed[i].codecName)
            << ", \"kind\": " << JsonString(listed[i].kind)
            << ", \"implementation\": " << JsonString(listed[i].implName) << "}";
    }
    out << "]}\n";
}

int RunDecoders(const std::vector<std::string>& args, std::ostream& out) {
    // Arguments are parsed before the module is loaded, so a usage error does not depend on the
    // module being there.
    const DecodersArgs parsed = ParseArgs(args);
    const std::string path = parsed.modulePath.empty() ? DefaultPluginModulePath() : parsed.modulePath;
    DecoderRegistry registry;
    registry.Add(*PluginModule::Load(path));
    // An empty result is no failure: the table or JSON is printed without entries and the exit
    // status is 0.
    const std::vector<DecoderRegistration> listed = Listed(registry, parsed.kind);
    if (parsed.json) PrintJson(path, listed, out);
    else PrintTable(path, listed, out);
    return 0;
}

// Lists the options by hand, so a change in ParseArgs or CheckedKind needs one here too.
void DecodersHelp(std::ostream& out) {
    out << "Usage: avunpack decoders [--json] [--kind video|audio|subtitle] [--module PATH]\n"
           "\n"
           "Loads the plug-in module and lists the decoders it registered: kind, codec\n"
           "name (FFmpeg's) and implementation name, by kind and codec.\n"
           "\n"
           "Options:\n"
           "  --json         a JSON object instead of the table: module (its path) and\n"
           "                 decoders, each with codec, kind and implementation\n"
           "  --kind KIND    only the decoders of that kind\n"
           "  --module PATH  the plug-in module to load (default: "
        << PluginModuleFileName()
        << " beside the\n"
           "                 program, else in the installed plug-in directory)\n"
           "  -h, --help     this text\n";
}

}  // namespace

const Command& DecodersCommand() {
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference.
    static const Command command{"decoders", "list the decoders the plug-in module registered", &RunDecoders,
                                 &DecodersHelp};
    return command;
}

}  // namespace Vexmor::Host::Cli
