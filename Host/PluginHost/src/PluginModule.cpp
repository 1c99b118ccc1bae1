/*
 * Opens a plug-in module, checks that it exports a registration function for this host's interface
 * version, and runs that function. Load makes all the checks before it constructs a PluginModule,
 * so Register can call the stored pointer without testing it. A module that cannot be used is
 * refused through ThrowCannotLoad, while one that misbehaves when run is reported as a
 * ModuleFault. The path functions supply a default module, looking beside the program before the
 * installed directory.
 */
#include <PluginHost/PluginModule.h>

#include <dlfcn.h>
#include <link.h>

#include <filesystem>
#include <system_error>

#include <BaseApi/Exception.h>
#include <boost/exception/get_error_info.hpp>

namespace Vexmor::Host {
namespace {

constexpr const char* EXPORT_NAME = "Registrator";

std::string VersionNode(unsigned version) { return "VEXMOR_HOST_" + std::to_string(version); }

// No module defines this node; the loader finds a symbol under it only when
// the module has no symbol versions at all.
constexpr const char* NO_SUCH_VERSION = "VEXMOR_HOST_NO_SUCH_VERSION";

[[noreturn]] void ThrowCannotLoad(const std::string& path, const std::string& reason) {
    VEXMOR_HOST_THROW("cannot load the plug-in module '" + path + "': " + reason);
}

// dlerror also clears the error it returns, so this must run before any other dl call, and a
// second call in a row gives the fallback text.
std::string LastDlError() {
    const char* error = dlerror();
    return error ? error : "unknown error";
}

// Symbol lookup finds data as readily as code, and calling data would crash. The address is
// therefore traced back to its ELF symbol entry, whose type decides; an address that matches no
// symbol counts as no function.
bool IsFunction(void* symbol) {
    Dl_info info{};
    void* found = nullptr;
    if (!dladdr1(symbol, &info, &found, RTLD_DL_SYMENT) || !found) return false;
    const auto* entry = static_cast<const ElfW(Sym)*>(found);
    const unsigned type = ELF64_ST_TYPE(entry->st_info);
    return type == STT_FUNC || type == STT_GNU_IFUNC;
}

// Errors thrown with a TagDescription carry their message there and not in what(), so the tag is
// preferred when present.
std::string TextOf(const std::exception& error) {
    if (const auto* boostError = dynamic_cast<const boost::exception*>(&error)) {
        if (const std::string* description = boost::get_error_info<TagDescription>(*boostError)) return *description;
    }
    return error.what();
}

}  // namespace

void ThrowModuleFault(const std::string& path, const std::string& what) {
    BOOST_THROW_EXCEPTION(ModuleFault() << TagDescription("the plug-in module '" + path + "' is faulty: " + what)
                                        << TagCallStack(GetCallStack()));
}

std::unique_ptr<PluginModule> PluginModule::Load(const std::string& path) {
    dlerror();
    // A name without a slash would be looked for on the library path, not here.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    // Never unloaded (see the class), and its symbols stay its own.
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle) ThrowCannotLoad(path, LastDlError());
    void* anyVersion = dlsym(handle, EXPORT_NAME);
    void* ours = dlvsym(handle, EXPORT_NAME, VersionNode(Proc::HOST_INTERFACE_VERSION).c_str());
    const bool unversioned = dlvsym(handle, EXPORT_NAME, NO_SUCH_VERSION) != nullptr;
    // All lookups must come before this, as the handle is invalid afterwards. Closing here spares
    // each throw below from doing it, and RTLD_NODELETE keeps the code mapped, so ours stays
    // valid.
    dlclose(handle);
    if (!anyVersion) ThrowCannotLoad(path, "it does not export " + std::string(EXPORT_NAME));
    // Must precede the test of ours: a module without symbol versions satisfies a lookup under any
    // node and would pass as a match. One that exports only VEXMOR_HOST_2 to a host of version 1
    // gets past this test and fails the next.
    if (unversioned) {
        ThrowCannotLoad(path, "it has no symbol versions: its " + std::string(EXPORT_NAME) + " must be of version " +
                                  std::to_string(Proc::HOST_INTERFACE_VERSION) + " (" +
                                  VersionNode(Proc::HOST_INTERFACE_VERSION) + ")");
    }
    if (!ours) {
        ThrowCannotLoad(path, "it was built for another host interface version: its " + std::string(EXPORT_NAME) +
                                  " is not of version " + std::to_string(Proc::HOST_INTERFACE_VERSION) +
                                  ", the version of this host");
    }
    if (!IsFunction(ours)) ThrowCannotLoad(path, "its " + std::string(EXPORT_NAME) + " is not a function");
    return std::unique_ptr<PluginModule>(new PluginModule(path, reinterpret_cast<Registrator>(ours)));
}

PluginModule::PluginModule(std::string path, Registrator registrator)
    : m_path(std::move(path)), m_registrator(registrator) {}

// Unlike the stream guard, this turns a std::exception into a fault as well, keeping only its
// text. Registrations made before the throw are not taken back here.
void PluginModule::Register(Proc::IRegistrar& registrar) const {
    try {
        m_registrator(&registrar);
    } catch (const std::exception& error) {
        ThrowModuleFault(m_path, "its " + std::string(EXPORT_NAME) + " threw: " + TextOf(error));
    } catch (...) {
        ThrowModuleFault(m_path, "its " + std::string(EXPORT_NAME) + " threw something that is not a std::exception");
    }
}

std::string PluginModuleFileName() { return std::string("AvUnpack") + VEXMOR_MODULE_SUFFIX; }

std::string InstalledPluginDir() {
    Dl_info info{};
    // The function's own address leads to the binary that contains it, wherever that was
    // installed. Links are resolved next, so the relative plug-in directory counts from the real
    // file; any failure gives an empty string.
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
        // An error while checking counts as not found, and the search moves on to the installed
        // directory.
        if (std::filesystem::exists(beside, error)) return beside.string();
    }
    const std::string installed = InstalledPluginDir();
    // Load reads a bare name as relative to the current directory.
    if (installed.empty()) return PluginModuleFileName();
    return (std::filesystem::path(installed) / PluginModuleFileName()).string();
}

}  // namespace Vexmor::Host
