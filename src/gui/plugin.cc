// libKavSingleToClientServer.so: the C entry points of kav_connect.h over one DesktopConverter
// per loaded library.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "component/component_registry.h"
#include "component/hosted_registry_store.h"
#include "component/kav_connect.h"
#include "files/prefix.h"
#include "gui/desktop_converter.h"

#define KAV_EXPORT extern "C" __attribute__((visibility("default")))

struct KavConnect {
  kav::DesktopConverter* loaded;
};

namespace kav {
namespace {

thread_local std::string last_error;

int Fail(int code, std::string message) {
  last_error = std::move(message);
  return code;
}

std::optional<std::string> Given(const char* prefix) {
  if (prefix == nullptr || *prefix == '\0') return std::nullopt;
  return std::string(prefix);
}

// A prefix that cannot be found or made.
struct PrefixError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The prefix folder for `prefix` (see KavConnect_Create), made when missing.
std::string PrefixFor(const char* prefix) {
  try {
    std::string folder = ResolvePrefixFromEnvironment(Given(prefix));
    EnsurePrefix(folder);
    return folder;
  } catch (const std::exception& e) {
    throw PrefixError(e.what());
  }
}

// The converter of this loaded library and the number of Connect objects on it. Never
// destroyed: Qt may still call into the library while the process ends, so the library stays
// mapped (see Pin) and its converter with it.
struct Loaded {
  std::unique_ptr<DesktopConverter> converter;
  bool in_wine = false;  // made by KavConnect_CreateInWine, over Wine's registry
  int objects = 0;
};
Loaded& State() {
  static auto* state = new Loaded;
  return *state;
}

// The host path of this library.
std::string LibraryPath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&LibraryPath), &info) == 0 || info.dli_fname == nullptr) {
    return "";
  }
  char* real = realpath(info.dli_fname, nullptr);
  std::string path = real != nullptr ? real : info.dli_fname;
  std::free(real);
  return path;
}

// Keeps the library mapped until the process ends once it has made Qt objects or its converter:
// Qt keeps pointers into it (meta-objects, resources, its clean-up routine), and the converter's
// busy pump keeps a worker thread that runs the library's code.
void Pin() {
  static const bool pinned = [] {
    const std::string path = LibraryPath();
    return !path.empty() && dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
  }();
  (void)pinned;
}

// The folder of the Wine prefix this process runs in; Wine made it, so it is never made here.
std::string WinePrefix() {
  try {
    std::string folder = ResolveWinePrefixFromEnvironment();
    struct stat st {};
    if (::stat((folder + "/dosdevices").c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      throw PrefixError("The Wine prefix " + folder + " has no dosdevices folder");
    }
    return folder;
  } catch (const PrefixError&) {
    throw;
  } catch (const std::exception& e) {
    throw PrefixError(e.what());
  }
}

int NewObject(Loaded& state, KavConnect** connect) {
  *connect = new KavConnect{state.converter.get()};
  ++state.objects;
  return KAV_OK;
}

template <typename Body>
int Guarded(Body body) {
  try {
    last_error.clear();
    return body();
  } catch (const PrefixError& e) {
    return Fail(KAV_E_PREFIX, e.what());
  } catch (const std::exception& e) {
    return Fail(KAV_E_FAIL, e.what());
  } catch (...) {
    return Fail(KAV_E_FAIL, "unknown error");
  }
}

}  // namespace
}  // namespace kav

using kav::Fail;
using kav::Guarded;

KAV_EXPORT int KavConnect_Create(const char* prefix, KavConnect** connect) {
  if (connect == nullptr)
    return Fail(KAV_E_INVALIDARG, "KavConnect_Create: no place for the object");
  *connect = nullptr;
  return Guarded([&] {
    const std::string folder = kav::PrefixFor(prefix);
    kav::Loaded& state = kav::State();
    if (state.converter == nullptr) {
      kav::Pin();
      state.converter = std::make_unique<kav::DesktopConverter>(folder);
    } else if (state.in_wine || state.converter->prefix() != folder) {
      return Fail(KAV_E_PREFIX, "The component is loaded for the prefix " +
                                    state.converter->prefix() + (state.in_wine ? " in Wine" : "") +
                                    ", not for " + folder);
    }
    return kav::NewObject(state, connect);
  });
}

KAV_EXPORT int KavConnect_CreateInWine(const KavRegistryCallbacks* registry, KavConnect** connect) {
  if (connect == nullptr || registry == nullptr) {
    return Fail(KAV_E_INVALIDARG, "KavConnect_CreateInWine: null argument");
  }
  *connect = nullptr;
  return Guarded([&] {
    kav::Loaded& state = kav::State();
    if (state.converter == nullptr) {
      kav::Pin();
      auto store = std::make_unique<kav::HostedRegistryStore>(*registry);
      state.converter =
          std::make_unique<kav::DesktopConverter>(kav::WinePrefix(), std::move(store));
      state.in_wine = true;
    } else if (!state.in_wine) {
      return Fail(KAV_E_PREFIX, "The component is loaded for the prefix " +
                                    state.converter->prefix() + " outside Wine");
    }
    return kav::NewObject(state, connect);
  });
}

KAV_EXPORT int KavConnect_RegisterInWine(const KavRegistryCallbacks* registry,
                                         const char* library) {
  if (registry == nullptr || library == nullptr || *library == '\0') {
    return Fail(KAV_E_INVALIDARG, "KavConnect_RegisterInWine: null argument");
  }
  return Guarded([&] {
    kav::HostedRegistryStore store(*registry);
    kav::RegisterComponent(store, library);
    return KAV_OK;
  });
}

KAV_EXPORT int KavConnect_UnregisterInWine(const KavRegistryCallbacks* registry) {
  if (registry == nullptr)
    return Fail(KAV_E_INVALIDARG, "KavConnect_UnregisterInWine: null argument");
  return Guarded([&] {
    kav::HostedRegistryStore store(*registry);
    kav::UnregisterComponent(store);
    return KAV_OK;
  });
}

KAV_EXPORT void KavConnect_Release(KavConnect* connect) {
  if (connect == nullptr) return;
  delete connect;
  kav::Loaded& state = kav::State();
  // With the last object gone, an application of our own goes, and its windows with it. In a
  // host's application the windows stay hidden, as the chooser keeps its state while the
  // component is loaded; the shared variables stay in any case.
  if (--state.objects == 0 && state.converter != nullptr && state.converter->owns_application()) {
    Guarded([&] {
      state.converter->ReleaseWindows();
      return KAV_OK;
    });
  }
}

KAV_EXPORT int KavConnect_ConvertSingleToClientServer(KavConnect* connect, const char* single_name,
                                                      char** result) {
  if (connect == nullptr || single_name == nullptr || result == nullptr) {
    return Fail(KAV_E_INVALIDARG, "KavConnect_ConvertSingleToClientServer: null argument");
  }
  *result = nullptr;
  return Guarded([&] {
    kav::Pin();
    const std::string converted = connect->loaded->Convert(single_name);
    *result = strdup(converted.c_str());
    return *result != nullptr ? KAV_OK : Fail(KAV_E_FAIL, "out of memory");
  });
}

KAV_EXPORT void KavConnect_FreeString(char* text) { std::free(text); }

KAV_EXPORT int KavConnect_RegisterServer(const char* prefix) {
  return Guarded([&] {
    const std::string library = kav::LibraryPath();
    if (library.empty()) return Fail(KAV_E_FAIL, "The component cannot find its own file");
    kav::RegisterComponent(kav::PrefixFor(prefix), library);
    return KAV_OK;
  });
}

KAV_EXPORT int KavConnect_UnregisterServer(const char* prefix) {
  return Guarded([&] {
    kav::UnregisterComponent(kav::PrefixFor(prefix));
    return KAV_OK;
  });
}

KAV_EXPORT const char* KavConnect_LastError(void) { return kav::last_error.c_str(); }

KAV_EXPORT int KavConvert_RunWindow(const char* prefix, const char* single_name) {
  constexpr int kConverted = 0, kNothingConverted = 1, kConvertedWithMessages = 3;
  const std::string name = single_name != nullptr ? single_name : "";
  if (prefix == nullptr || !kav::DesktopConverter::CanShowWindows()) {
    std::fprintf(stderr,
                 "kavconvert: there is no display for the window (set DISPLAY, or "
                 "QT_QPA_PLATFORM=offscreen); without one use `kavconvert convert %s%s ...`\n",
                 !name.empty() && name[0] == '-' ? "-- " : "", name.c_str());
    return kNothingConverted;
  }
  try {
    kav::Pin();
    kav::DesktopConverter desktop(prefix);
    const std::string result = desktop.Convert(name);
    std::fputs(desktop.registrations_at_risk().c_str(), stderr);
    if (result.empty()) return kNothingConverted;
    std::printf("%s\n", result.c_str());
    return desktop.converter().LastOutcome == kav::ConversionOutcome::kWithMessages
               ? kConvertedWithMessages
               : kConverted;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kavconvert: %s\n", e.what());
    return kNothingConverted;
  }
}
