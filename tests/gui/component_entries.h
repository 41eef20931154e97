// The entry points of one loaded copy of the component's library, looked up as a host looks them
// up, and one call of its conversion method as a host makes it.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "component/kav_connect.h"

namespace kav::testing {

// An entry point of the library behind `handle`; a missing one fails the test.
template <typename Fn>
Fn Entry(void* handle, const char* name) {
  auto fn = reinterpret_cast<Fn>(dlsym(handle, name));
  EXPECT_NE(fn, nullptr) << name;
  return fn;
}

struct ComponentEntries {
  // Looks up every entry point in the library behind `handle`.
  void LookUp(void* handle) {
    create = Entry<KavConnectCreateFn>(handle, "KavConnect_Create");
    create_in_wine = Entry<KavConnectCreateInWineFn>(handle, "KavConnect_CreateInWine");
    release = Entry<KavConnectReleaseFn>(handle, "KavConnect_Release");
    convert = Entry<KavConnectConvertFn>(handle, "KavConnect_ConvertSingleToClientServer");
    free_string = Entry<KavConnectFreeStringFn>(handle, "KavConnect_FreeString");
    register_server = Entry<KavConnectRegisterFn>(handle, "KavConnect_RegisterServer");
    unregister_server = Entry<KavConnectRegisterFn>(handle, "KavConnect_UnregisterServer");
    register_in_wine = Entry<KavConnectRegisterInWineFn>(handle, "KavConnect_RegisterInWine");
    unregister_in_wine = Entry<KavConnectUnregisterInWineFn>(handle, "KavConnect_UnregisterInWine");
    last_error = Entry<KavConnectLastErrorFn>(handle, "KavConnect_LastError");
  }

  // One call of the method on `connect`; the result string, or "<error>" when the call failed.
  std::string Convert(KavConnect* connect, const char* name) const {
    char* result = nullptr;
    if (convert(connect, name, &result) != KAV_OK) return "<" + std::string(last_error()) + ">";
    std::string out = result;
    free_string(result);
    return out;
  }

  KavConnectCreateFn create = nullptr;
  KavConnectCreateInWineFn create_in_wine = nullptr;
  KavConnectReleaseFn release = nullptr;
  KavConnectConvertFn convert = nullptr;
  KavConnectFreeStringFn free_string = nullptr;
  KavConnectRegisterFn register_server = nullptr;
  KavConnectRegisterFn unregister_server = nullptr;
  KavConnectRegisterInWineFn register_in_wine = nullptr;
  KavConnectUnregisterInWineFn unregister_in_wine = nullptr;
  KavConnectLastErrorFn last_error = nullptr;
};

}  // namespace kav::testing
