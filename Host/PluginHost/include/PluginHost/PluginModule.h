#pragma once

#include <memory>
#include <string>

#include <BaseApi/Exception.h>
#include <StreamApi/Decoder.h>

namespace Vexmor::Host {

// A loaded module that broke its side of the interface: its Registrator or a
// factory threw, made nothing or registered nothing. The description names
// the module and what it did. A refusal of one stream by a sound decoder is
// not one.
class ModuleFault : public virtual Core::CoreException {
public:
    ModuleFault() = default;
    ModuleFault(const ModuleFault&) = default;
    ~ModuleFault() override = default;
};

// Throws a ModuleFault: "the plug-in module 'PATH' is faulty: WHAT".
[[noreturn]] void ThrowModuleFault(const std::string& path, const std::string& what);

// A decoder plug-in loaded at run time. The module stays mapped for the life
// of the process: the streams, items and exceptions it made may outlive this
// object.
class PluginModule {
public:
    // Loads the module at path and finds its Registrator of this host's
    // interface version. Throws a CoreException whose description names the
    // path and the reason: the module cannot be loaded, lacks Registrator,
    // exports it without a symbol version or not as a function, or was built
    // for another host interface version.
    static std::unique_ptr<PluginModule> Load(const std::string& path);

    // Calls the module's Registrator with the registrar. Whatever it throws
    // becomes a ModuleFault.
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

// The plug-in directory of the installed tree that this library is part of
// (lib/vexmor/plugins beside lib/libPluginHost.so), found from the library's
// own file at run time, so it holds when the tree is moved. Empty when the
// library's file cannot be found. In the build tree no module lies there.
std::string InstalledPluginDir();

// The module a host program uses when none is named: the one beside the
// program (the build tree's layout) when it is there, else the one in
// InstalledPluginDir().
std::string DefaultPluginModulePath();

}  // namespace Vexmor::Host
