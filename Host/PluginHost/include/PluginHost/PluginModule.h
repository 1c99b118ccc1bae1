#pragma once

#include <memory>
#include <string>

#include <StreamApi/Decoder.h>

namespace Vexmor::Host {

// A decoder plug-in loaded at run time. The module stays mapped for the life
// of the process: the streams, items and exceptions it made may outlive this
// object.
class PluginModule {
public:
    // Loads the module at path and finds its Registrator of this host's
    // interface version. Throws a CoreException whose description names the
    // path and the reason: the module cannot be loaded, lacks Registrator, or
    // was built for another host interface version.
    static std::unique_ptr<PluginModule> Load(const std::string& path);

    // Calls the module's Registrator with the registrar.
    void Register(Proc::IRegistrar& registrar) const;

    const std::string& GetPath() const { return m_path; }

private:
    using Registrator = void (*)(Proc::IRegistrar*);
    PluginModule(std::string path, Registrator registrator);

    std::string m_path;
    Registrator m_registrator;
};

// The file name of the plug-in module, "AvUnpack.so".
std::string PluginModuleFileName();

}  // namespace Vexmor::Host
