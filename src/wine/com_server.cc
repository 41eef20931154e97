// KavSingleToClientServer.dll.so: the COM in-process server that Wine loads. It is the class
// factory of Connect, whose one method ConvertSingleToClientServer is reached by late binding
// (IDispatch), and it registers itself (regsvr32). Built with wineg++, so wchar_t is 16 bits
// wide here: this file sees nothing of the converter but the plain C entry points of
// kav_connect.h, which it finds in libKavSingleToClientServer.so beside its own file, and it
// hands that library Wine's registry functions. No C++ exception is thrown here (built without
// them); the library catches its own.
// clang-format off
#include <windows.h>
#include <ole2.h>
#include <olectl.h>
// clang-format on
#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "component/kav_connect.h"

static_assert(sizeof(WCHAR) == sizeof(KavChar16), "Wine's WCHAR is UTF-16");

namespace {

#define KAV_WIDEN2(text) L##text
#define KAV_WIDEN(text) KAV_WIDEN2(text)

constexpr DISPID kConvertId = 1;
constexpr const WCHAR kConvertName[] = L"ConvertSingleToClientServer";
constexpr const WCHAR kSource[] = L"KavSingleToClientServer";

LONG objects = 0;  // live Connect objects
LONG locks = 0;    // IClassFactory::LockServer

void Report(const char* what, const char* detail) {
  fprintf(stderr, "KavSingleToClientServer: %s%s%s\n", what, *detail != '\0' ? ": " : "", detail);
}

// ---- Wine's registry, as the library's callbacks ----

// A 64-bit and a 32-bit build of this file may serve one prefix, and a 32-bit process sees the
// 32-bit view of HKLM\Software unless it asks for the other. The conversion asks for the
// native view in both (its context is kNativeView), so a key it names means the same key in
// both builds and the studio view picks the view that holds the studio for both alike
// (Software\Wow6432Node\... is the 32-bit view, by its name). The registration is the other
// way round: each build registers its class in its own process's view (kOwnView), where a
// client of its word size looks it up.
struct View {
  REGSAM flags;  // added to every access
};
constexpr View kNativeView = {KEY_WOW64_64KEY};
constexpr View kOwnView = {0};

HKEY Root(int32_t hive) {
  return hive == KAV_HIVE_CURRENT_USER ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}
const WCHAR* W(const KavChar16* text) { return reinterpret_cast<const WCHAR*>(text); }
REGSAM Flags(void* context) { return static_cast<const View*>(context)->flags; }
// The callbacks' context; they never write through it.
constexpr void* Context(const View& view) { return const_cast<View*>(&view); }

int32_t OpenKey(void* context, int32_t hive, const KavChar16* key, void** handle) {
  HKEY opened = nullptr;
  const LONG code = RegOpenKeyExW(Root(hive), W(key), 0, KEY_READ | Flags(context), &opened);
  *handle = opened;
  return code;
}

int32_t CreateKey(void* context, int32_t hive, const KavChar16* key, void** handle) {
  HKEY created = nullptr;
  const LONG code =
      RegCreateKeyExW(Root(hive), W(key), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_READ | KEY_WRITE | Flags(context), nullptr, &created, nullptr);
  *handle = created;
  return code;
}

int32_t QueryValue(void*, void* handle, const KavChar16* name, uint32_t* type, uint8_t* data,
                   uint32_t* size) {
  DWORD value_type = 0;
  DWORD value_size = *size;
  const LONG code =
      RegQueryValueExW(static_cast<HKEY>(handle), W(name), nullptr, &value_type, data, &value_size);
  *type = value_type;
  *size = value_size;
  return code;
}

int32_t SetValue(void*, void* handle, const KavChar16* name, uint32_t type, const uint8_t* data,
                 uint32_t size) {
  return RegSetValueExW(static_cast<HKEY>(handle), W(name), 0, type, data, size);
}

void CloseKey(void*, void* handle) {
  if (handle != nullptr) RegCloseKey(static_cast<HKEY>(handle));
}

// RegDeleteTreeW takes no view: the key is opened in the view, emptied, then removed there.
int32_t DeleteTree(void* context, int32_t hive, const KavChar16* key) {
  HKEY opened = nullptr;
  LONG code =
      RegOpenKeyExW(Root(hive), W(key), 0, KEY_READ | KEY_WRITE | DELETE | Flags(context), &opened);
  if (code != ERROR_SUCCESS) return code;
  code = RegDeleteTreeW(opened, nullptr);
  RegCloseKey(opened);
  if (code != ERROR_SUCCESS) return code;
  return RegDeleteKeyExW(Root(hive), W(key), Flags(context), 0);
}

const KavRegistryCallbacks kConversionRegistry = {
    Context(kNativeView), &OpenKey, &CreateKey, &QueryValue, &SetValue, &CloseKey, &DeleteTree};
const KavRegistryCallbacks kRegistrationRegistry = {
    Context(kOwnView), &OpenKey, &CreateKey, &QueryValue, &SetValue, &CloseKey, &DeleteTree};

// ---- the converter's library ----

struct Library {
  KavConnectCreateInWineFn create = nullptr;
  KavConnectReleaseFn release = nullptr;
  KavConnectConvertFn convert = nullptr;
  KavConnectFreeStringFn free_string = nullptr;
  KavConnectRegisterInWineFn register_server = nullptr;
  KavConnectUnregisterInWineFn unregister_server = nullptr;
  KavConnectLastErrorFn last_error = nullptr;
};
Library library;
bool library_loaded = false;
char library_error[PATH_MAX + 256] = "";
INIT_ONCE library_once = INIT_ONCE_STATIC_INIT;

// The host path of this file, resolved ("" when unknown): Wine maps it through a drive link.
bool OwnPath(char (&path)[PATH_MAX]) {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&OwnPath), &info) == 0 || info.dli_fname == nullptr) {
    return false;
  }
  return realpath(info.dli_fname, path) != nullptr;
}

template <typename Fn>
bool Find(void* handle, const char* name, Fn& fn) {
  fn = reinterpret_cast<Fn>(dlsym(handle, name));
  if (fn == nullptr) snprintf(library_error, sizeof library_error, "it lacks %s", name);
  return fn != nullptr;
}

BOOL CALLBACK LoadLibraryOnce(INIT_ONCE*, void*, void**) {
  char path[PATH_MAX];
  if (!OwnPath(path)) {
    snprintf(library_error, sizeof library_error, "the server cannot find its own file");
    return TRUE;
  }
  char* slash = strrchr(path, '/');
  snprintf(slash + 1, sizeof path - static_cast<size_t>(slash + 1 - path), "%s",
           KAV_CONNECT_LIBRARY);
  // Kept loaded for good: the Qt windows and the registry callbacks point into it and here.
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle == nullptr) {
    snprintf(library_error, sizeof library_error, "%s", dlerror());
    return TRUE;
  }
  Library found;
  library_loaded = Find(handle, "KavConnect_CreateInWine", found.create) &&
                   Find(handle, "KavConnect_Release", found.release) &&
                   Find(handle, "KavConnect_ConvertSingleToClientServer", found.convert) &&
                   Find(handle, "KavConnect_FreeString", found.free_string) &&
                   Find(handle, "KavConnect_RegisterInWine", found.register_server) &&
                   Find(handle, "KavConnect_UnregisterInWine", found.unregister_server) &&
                   Find(handle, "KavConnect_LastError", found.last_error);
  if (library_loaded) library = found;
  return TRUE;
}

bool LoadConverter() {
  InitOnceExecuteOnce(&library_once, &LoadLibraryOnce, nullptr, nullptr);
  if (!library_loaded) Report("the converter's library cannot be loaded", library_error);
  return library_loaded;
}

// ---- text between UTF-16 and UTF-8 ----

// A heap copy of `text` (`length` units) in UTF-8, or nullptr.
char* ToUtf8(const WCHAR* text, int length) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  char* out = static_cast<char*>(malloc(static_cast<size_t>(size) + 1));
  if (out == nullptr) return nullptr;
  WideCharToMultiByte(CP_UTF8, 0, text, length, out, size, nullptr, nullptr);
  out[size] = '\0';
  return out;
}

BSTR ToBstr(const char* text) {
  const int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  if (length <= 0) return SysAllocString(L"");
  BSTR out = SysAllocStringLen(nullptr, static_cast<UINT>(length - 1));
  if (out != nullptr) MultiByteToWideChar(CP_UTF8, 0, text, -1, out, length);
  return out;
}

HRESULT Raise(EXCEPINFO* info, const char* description) {
  if (info != nullptr) {
    memset(info, 0, sizeof *info);
    info->bstrSource = SysAllocString(kSource);
    info->bstrDescription = ToBstr(description);
    info->scode = E_FAIL;
  }
  return DISP_E_EXCEPTION;
}

// ---- Connect ----

class Connect final : public IDispatch {
 public:
  explicit Connect(KavConnect* inner) : inner_(inner) { InterlockedIncrement(&objects); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch)) {
      *out = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs_); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = InterlockedDecrement(&refs_);
    if (left == 0) {
      library.release(inner_);
      InterlockedDecrement(&objects);
      delete this;
    }
    return left;
  }

  // No type information: callers bind by name.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info != nullptr) *info = nullptr;
    return DISP_E_BADINDEX;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                          DISPID* ids) override {
    if (names == nullptr || ids == nullptr || count == 0) return E_INVALIDARG;
    // The parameter has no name to bind to: only the method's own name is known.
    const bool known = lstrcmpiW(names[0], kConvertName) == 0;
    ids[0] = known ? kConvertId : DISPID_UNKNOWN;
    for (UINT i = 1; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    return known && count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
  }

  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* exception,
                                   UINT* bad_argument) override {
    if (id != kConvertId || (flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)) == 0) {
      return DISP_E_MEMBERNOTFOUND;
    }
    if (params == nullptr) return E_INVALIDARG;
    if (params->cNamedArgs != 0) return DISP_E_NONAMEDARGS;
    if (params->cArgs != 1) return DISP_E_BADPARAMCOUNT;

    // ProjectName As String, passed by value: whatever the caller holds, as text.
    VARIANT direct, name;
    VariantInit(&direct);
    VariantInit(&name);
    HRESULT hr = VariantCopyInd(&direct, &params->rgvarg[0]);
    if (SUCCEEDED(hr)) hr = VariantChangeType(&name, &direct, 0, VT_BSTR);
    VariantClear(&direct);
    if (FAILED(hr)) {
      if (bad_argument != nullptr) *bad_argument = 0;
      return DISP_E_TYPEMISMATCH;
    }
    const UINT length = SysStringLen(V_BSTR(&name));
    // A NUL would cut the name short at the C boundary and name another project. (The C
    // library's wide functions assume a 32-bit wchar_t: not used here.)
    bool has_nul = false;
    for (UINT i = 0; i < length; ++i) has_nul = has_nul || V_BSTR(&name)[i] == 0;
    if (has_nul) {
      VariantClear(&name);
      return Raise(exception, "The project name holds a NUL character");
    }
    char* utf8 = ToUtf8(V_BSTR(&name), static_cast<int>(length));
    VariantClear(&name);
    if (utf8 == nullptr) return E_OUTOFMEMORY;

    char* converted = nullptr;
    const int code = library.convert(inner_, utf8, &converted);
    free(utf8);
    if (code != KAV_OK) return Raise(exception, library.last_error());
    BSTR text = ToBstr(converted);
    library.free_string(converted);
    if (text == nullptr) return E_OUTOFMEMORY;
    if (result != nullptr) {
      VariantInit(result);
      V_VT(result) = VT_BSTR;
      V_BSTR(result) = text;
    } else {
      SysFreeString(text);
    }
    return S_OK;
  }

 private:
  ~Connect() = default;

  LONG refs_ = 1;
  KavConnect* inner_;
};

class Factory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
      *out = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // One static factory that lives as long as the file is loaded.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    if (!LoadConverter()) return E_FAIL;
    KavConnect* inner = nullptr;
    if (library.create(&kConversionRegistry, &inner) != KAV_OK) {
      Report("Connect cannot be created", library.last_error());
      return E_FAIL;
    }
    auto* connect = new (std::nothrow) Connect(inner);
    if (connect == nullptr) {
      library.release(inner);
      return E_OUTOFMEMORY;
    }
    const HRESULT hr = connect->QueryInterface(iid, out);
    connect->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock) {
      InterlockedIncrement(&locks);
    } else {
      InterlockedDecrement(&locks);
    }
    return S_OK;
  }
};

Factory factory;

bool IsConnect(REFCLSID clsid) {
  CLSID connect;
  return SUCCEEDED(CLSIDFromString(KAV_WIDEN(KAV_CONNECT_CLSID), &connect)) &&
         IsEqualCLSID(clsid, connect);
}

constexpr const WCHAR kClassKey[] = L"Software\\Classes\\CLSID\\" KAV_WIDEN(KAV_CONNECT_CLSID);

// Whether the class is registered in the view that is not this process's (none on a Windows
// with one view, where both flags name this one).
bool ClassInOtherView() {
  const REGSAM other = sizeof(void*) == 8 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kClassKey, 0, KEY_READ | other, &key) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(key);
  return true;
}

}  // namespace

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (!IsConnect(clsid)) return CLASS_E_CLASSNOTAVAILABLE;
  return factory.QueryInterface(iid, out);
}

// Never once the library is loaded: the converter it keeps calls back into this file.
extern "C" HRESULT WINAPI DllCanUnloadNow(void) {
  return library_loaded || objects != 0 || locks != 0 ? S_FALSE : S_OK;
}

extern "C" HRESULT WINAPI DllRegisterServer(void) {
  if (!LoadConverter()) return SELFREG_E_CLASS;
  // InprocServer32 names this file by its Windows path with the ".so" ending: Wine loads a
  // winelib DLL by that name only.
  char path[PATH_MAX] = "";
  WCHAR* windows_path = OwnPath(path) ? wine_get_dos_file_name(path) : nullptr;
  if (windows_path == nullptr) {
    Report("the server's Windows path cannot be found", path);
    return SELFREG_E_CLASS;
  }
  char* utf8 = ToUtf8(windows_path, -1);
  HeapFree(GetProcessHeap(), 0, windows_path);
  if (utf8 == nullptr) return E_OUTOFMEMORY;
  const int code = library.register_server(&kRegistrationRegistry, utf8);
  free(utf8);
  if (code != KAV_OK) {
    Report("the registration failed", library.last_error());
    return SELFREG_E_CLASS;
  }
  return S_OK;
}

// The ProgID key is one for both views in Wine, only the class keys are split: while the other
// build's class is registered it goes on using the ProgID, so then only this view's class goes.
extern "C" HRESULT WINAPI DllUnregisterServer(void) {
  if (!LoadConverter()) return SELFREG_E_CLASS;
  const LONG code = DeleteTree(Context(kOwnView), KAV_HIVE_LOCAL_MACHINE,
                               reinterpret_cast<const KavChar16*>(kClassKey));
  if (code != ERROR_SUCCESS && code != ERROR_FILE_NOT_FOUND) {
    char detail[64];
    snprintf(detail, sizeof detail, "the class key (Windows error %ld)", static_cast<long>(code));
    Report("the registration cannot be removed", detail);
    return SELFREG_E_CLASS;
  }
  if (ClassInOtherView()) return S_OK;
  if (library.unregister_server(&kRegistrationRegistry) != KAV_OK) {
    Report("the registration cannot be removed", library.last_error());
    return SELFREG_E_CLASS;
  }
  return S_OK;
}
