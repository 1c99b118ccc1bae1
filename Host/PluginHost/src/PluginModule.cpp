#include <PluginHost/PluginModule.h>

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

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

std::string InstalledPluginDir() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<const void*>(&InstalledPluginDir), &info) || !info.dli_fname) return {};
    std::error_code error;
    const std::filesystem::path library = std::filesystem::canonical(info.dli_fname, error);
    if (error) return {};
    return (library.parent_path() / VEXMOR_PLUGINDIR_FROM_LIBDIR).string();
}

std::string DefaultPluginModulePath() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const std::filesystem::path beside = program.parent_path() / PluginModuleFileName();
        if (std::filesystem::exists(beside, error)) return beside.string();
    }
    const std::string installed = InstalledPluginDir();
    if (installed.empty()) return PluginModuleFileName();
    return (std::filesystem::path(installed) / PluginModuleFileName()).string();
}

}  // namespace Vexmor::Host
