/*
 * Reaches the component's shared library at run time and calls its C entry points by name.
 * RunWindowMode and RunRegister take the library from ComponentFile, while RunHost takes it from
 * the prefix's registry, so it also shows whether a registration works. All three hold the library
 * in a Component, check that it loaded, then look up each function and test it for null before
 * calling it. Error messages go to stderr, and the return values serve as the commands' exit
 * codes.
 */
#include "app/window_mode.h"

#include <dlfcn.h>

#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "app/install_paths.h"
#include "component/component_registry.h"
#include "component/kav_connect.h"

namespace kav {
namespace {

constexpr int kConverted = 0;
constexpr int kNothingConverted = 1;

// A loaded component. It stays mapped until the program ends: what its code made (Qt's state,
// the never-destroyed singletons) keeps pointing into it, and the program ends soon after.
class Component {
 public:
  // RTLD_NOW resolves the library's undefined functions here, so a missing one fails the load
  // instead of stopping the program halfway through a call. RTLD_LOCAL keeps its symbols out of
  // later lookups by other libraries.
  explicit Component(const std::string& path)
      : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) {}
  // Gives back the handle only; RTLD_NODELETE keeps the code mapped after dlclose.
  ~Component() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  // A copy would pass the same handle to dlclose twice.
  Component(const Component&) = delete;
  Component& operator=(const Component&) = delete;

  // Has to be true before Get is used: on Linux a null handle equals RTLD_DEFAULT, and dlsym would
  // search the program's own global symbols.
  bool loaded() const { return handle_ != nullptr; }
  template <typename Fn>
  Fn Get(const char* name) const {
    // Nothing checks Fn against the real function, so the caller must pair each name with its
    // matching type. A name that isn't exported gives null.
    return reinterpret_cast<Fn>(dlsym(handle_, name));
  }

 private:
  void* handle_;
};

std::string LastError(const Component& component) {
  auto last_error = component.Get<KavConnectLastErrorFn>("KavConnect_LastError");
  return last_error != nullptr ? last_error() : "unknown error";
}

}  // namespace

int RunWindowMode(const std::string& prefix, const std::string& name) {
  // The window lives in the component, which links the toolkit: the program's other commands
  // start without loading it.
  const std::optional<std::string> path = ComponentFile();
  if (!path) {
    std::fprintf(stderr, "kavconvert: %s is not installed beside %s (in %s); the window needs it\n",
                 KAV_CONNECT_LIBRARY, ExecutablePath().c_str(), KAV_BIN_TO_COMPONENT);
    return kNothingConverted;
  }
  Component component(*path);
  if (!component.loaded()) {
    // dlerror describes the latest failed dl call and clears it, so it is read before any other
    // such call.
    std::fprintf(stderr, "kavconvert: cannot load %s: %s\n", path->c_str(), dlerror());
    return kNothingConverted;
  }
  auto run = component.Get<KavConvertRunWindowFn>("KavConvert_RunWindow");
  if (run == nullptr) {
    std::fprintf(stderr, "kavconvert: %s has no entry point KavConvert_RunWindow\n", path->c_str());
    return kNothingConverted;
  }
  std::fflush(stdout);
  // The component's value is returned unchanged, so results beyond the two constants above, such
  // as 3, come from there.
  return run(prefix.c_str(), name.c_str());
}

int RunRegister(const std::string& prefix, bool unregister) {
  const std::optional<std::string> path = ComponentFile();
  if (!path) {
    std::fprintf(stderr, "kavconvert: %s is not installed beside %s (in %s)\n", KAV_CONNECT_LIBRARY,
                 ExecutablePath().c_str(), KAV_BIN_TO_COMPONENT);
    return kNothingConverted;
  }
  Component component(*path);
  if (!component.loaded()) {
    std::fprintf(stderr, "kavconvert: cannot load %s: %s\n", path->c_str(), dlerror());
    return kNothingConverted;
  }
  const char* entry = unregister ? "KavConnect_UnregisterServer" : "KavConnect_RegisterServer";
  auto run = component.Get<KavConnectRegisterFn>(entry);
  if (run == nullptr) {
    std::fprintf(stderr, "kavconvert: %s has no entry point %s\n", path->c_str(), entry);
    return kNothingConverted;
  }
  // The component does the registry work and reports only a code; the text for a failure is
  // fetched separately through LastError.
  if (run(prefix.c_str()) != KAV_OK) {
    std::fprintf(stderr, "kavconvert: %s failed: %s\n", unregister ? "unregister" : "register",
                 LastError(component).c_str());
    return kNothingConverted;
  }
  if (unregister) {
    std::printf("%s is no longer registered in %s\n", KAV_CONNECT_PROGID, prefix.c_str());
  } else {
    std::printf("%s registered in %s: %s\n", KAV_CONNECT_PROGID, prefix.c_str(), path->c_str());
  }
  return kConverted;
}

int RunHost(const std::string& prefix, const std::string& name) {
  ComponentLookup found;
  try {
    found = FindRegisteredComponent(prefix);
  } catch (const std::exception& e) {
    found.error = e.what();
  }
  if (!found.library) {
    std::fprintf(stderr, "kavconvert: %s\n", found.error.c_str());
    return kNothingConverted;
  }
  const std::string& library = *found.library;

  Component component(library);
  if (!component.loaded()) {
    std::fprintf(stderr,
                 "kavconvert: cannot load the registered component %s: %s; run `kavconvert "
                 "register` again\n",
                 library.c_str(), dlerror());
    return kNothingConverted;
  }
  auto create = component.Get<KavConnectCreateFn>("KavConnect_Create");
  auto release = component.Get<KavConnectReleaseFn>("KavConnect_Release");
  auto convert = component.Get<KavConnectConvertFn>("KavConnect_ConvertSingleToClientServer");
  auto free_string = component.Get<KavConnectFreeStringFn>("KavConnect_FreeString");
  // All four are required before the first call, so an object is not created that could not be
  // released later.
  if (create == nullptr || release == nullptr || convert == nullptr || free_string == nullptr) {
    std::fprintf(stderr, "kavconvert: %s is not the converter component\n", library.c_str());
    return kNothingConverted;
  }
  KavConnect* connect = nullptr;
  if (create(prefix.c_str(), &connect) != KAV_OK) {
    std::fprintf(stderr, "kavconvert: %s\n", LastError(component).c_str());
    return kNothingConverted;
  }
  char* result = nullptr;
  const int rc = convert(connect, name.c_str(), &result);
  // The text is copied before free_string gives the buffer back to the library that made it. Both
  // clean-up calls come before rc is tested, so a failed conversion releases its buffer and object
  // too.
  std::string converted = result != nullptr ? result : "";
  free_string(result);
  release(connect);
  if (rc != KAV_OK) {
    std::fprintf(stderr, "kavconvert: %s\n", LastError(component).c_str());
    return kNothingConverted;
  }
  // Success with an empty text means no conversion ran, for example after a cancel: exit code 1
  // without a message.
  if (converted.empty()) return kNothingConverted;
  std::printf("%s\n", converted.c_str());
  return kConverted;
}

}  // namespace kav
