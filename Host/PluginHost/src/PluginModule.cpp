#include <PluginHost/PluginModule.h>

#include <dlfcn.h>

#include <BaseApi/Exception.h>

namespace Vexmor::Host {
namespace {

constexpr const char* EXPORT_NAME = "Registrator";

std::string VersionNode(unsigned version) { return "VEXMOR_HOST_" + std::to_string(version); }

[[noreturn]] void ThrowCannotLoad(const std::string& path, const std::string& reason) {
    VEXMOR_HOST_THROW("cannot load the plug-in module '" + path + "': " + reason);
}

std::string LastDlError() {
    const char* error = dlerror();
    return error ? error : "unknown error";
}

}  // namespace

std::unique_ptr<PluginModule> PluginModule::Load(const std::string& path) {
    dlerror();
    // A name without a slash would be looked for on the library path, not here.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    // Never unloaded (see the class), and its symbols stay its own.
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle) ThrowCannotLoad(path, LastDlError());
    void* anyVersion = dlsym(handle, EXPORT_NAME);
    void* ours = dlvsym(handle, EXPORT_NAME, VersionNode(Proc::HOST_INTERFACE_VERSION).c_str());
    dlclose(handle);
    if (!anyVersion) ThrowCannotLoad(path, "it does not export " + std::string(EXPORT_NAME));
    if (!ours) {
        ThrowCannotLoad(path, "it was built for another host interface version: its " + std::string(EXPORT_NAME) +
                                  " is not of version " + std::to_string(Proc::HOST_INTERFACE_VERSION) +
                                  ", the version of this host");
    }
    return std::unique_ptr<PluginModule>(new PluginModule(path, reinterpret_cast<Registrator>(ours)));
}

PluginModule::PluginModule(std::string path, Registrator registrator)
    : m_path(std::move(path)), m_registrator(registrator) {}

void PluginModule::Register(Proc::IRegistrar& registrar) const { m_registrator(&registrar); }

std::string PluginModuleFileName() { return std::string("AvUnpack") + VEXMOR_MODULE_SUFFIX; }

}  // namespace Vexmor::Host
