/* The loadable component libKavSingleToClientServer.so as a host sees it: a class factory for
 * Connect, its one method ConvertSingleToClientServer, and self-registration into a prefix's
 * registry. Plain C, so that any host can load it with dlopen and dlsym.
 *
 * Registration (HKEY_LOCAL_MACHINE of the prefix):
 *   Software\Classes\KavSingleToClientServer.Connect\CLSID     @ = the class id
 *   Software\Classes\CLSID\{class id}\InprocServer32           @ = the library's path
 *   Software\Classes\CLSID\{class id}\ProgID                   @ = KavSingleToClientServer.Connect
 * The library's path is the Windows path that reaches it through the prefix's drives ("Z:\..."),
 * or its host path when no drive reaches it.
 *
 * Everything runs on the caller's thread. One loaded library keeps one converter: every Connect
 * object shares its shared variables (the last chosen directory among them).
 *
 * Inside Wine the library is loaded by a Windows-side COM server (a winelib DLL), which hands it
 * the running Wine's registry as the callbacks of KavRegistryCallbacks: the registry is then
 * Wine's own, and only the files go through the prefix's drive map. */
#ifndef KAV_CORE_KAV_CONNECT_H_
#define KAV_CORE_KAV_CONNECT_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KAV_CONNECT_PROGID "KavSingleToClientServer.Connect"
#define KAV_CONNECT_CLSID "{18C1057D-F433-4334-91FE-58BF9DBB836B}"
#define KAV_CONNECT_LIBRARY "libKavSingleToClientServer.so"

/* Results. */
#define KAV_OK 0
#define KAV_E_INVALIDARG 1 /* a null pointer where one is needed */
#define KAV_E_PREFIX 2     /* the prefix cannot be found or made, or is not the library's */
#define KAV_E_FAIL 3       /* anything else; KavConnect_LastError tells what */

typedef struct KavConnect KavConnect;

/* The class factory: a new Connect object over the prefix `prefix` (its host folder), or, when it
 * is NULL or empty, $KAVORIN_PREFIX, else ~/.kavorin; the prefix is made on first use. The first
 * object of a loaded library fixes the prefix; a later one naming another prefix fails with
 * KAV_E_PREFIX. */
int KavConnect_Create(const char* prefix, KavConnect** connect);
/* Releases a Connect object. NULL is ignored. */
void KavConnect_Release(KavConnect* connect);

/* The one method: `single_name` (UTF-8) is the registered single project's name. Shows the
 * conversion dialog (making a QApplication when the process has none) and sets `*result` to
 * "<client name>:<server name>", or "" when nothing was converted; free it with
 * KavConnect_FreeString. */
int KavConnect_ConvertSingleToClientServer(KavConnect* connect, const char* single_name,
                                           char** result);
void KavConnect_FreeString(char* text);

/* Self-registration into, and removal from, the registry of `prefix` (as for KavConnect_Create). */
int KavConnect_RegisterServer(const char* prefix);
int KavConnect_UnregisterServer(const char* prefix);

/* What went wrong in the last failed call of this thread ("" when nothing did). */
const char* KavConnect_LastError(void);

/* A registry that its host keeps (Wine's), as the calls the converter needs. Texts are
 * UTF-16, NUL-ended; keys are relative to the hive's root ("Software\A\B", never empty);
 * a value name "" is the key's default value. Each call returns a Windows error code: 0 done,
 * 2 (ERROR_FILE_NOT_FOUND) a missing key or value, 234 (ERROR_MORE_DATA) a value larger than
 * `*size`, with `*size` set to the size it needs; anything else is a failure. The functions and
 * their context must stay valid as long as the library is loaded. */
#define KAV_HIVE_LOCAL_MACHINE 0
#define KAV_HIVE_CURRENT_USER 1
#ifdef __cplusplus
typedef char16_t KavChar16;
#else
typedef uint_least16_t KavChar16;
#endif
typedef struct KavRegistryCallbacks {
  void* context;
  /* Opens an existing key for reading. */
  int32_t (*open_key)(void* context, int32_t hive, const KavChar16* key, void** handle);
  /* Opens a key for writing, creating it and its missing parents. */
  int32_t (*create_key)(void* context, int32_t hive, const KavChar16* key, void** handle);
  /* As RegQueryValueExW: the value's type, and its bytes into `data` (`*size` bytes room). */
  int32_t (*query_value)(void* context, void* handle, const KavChar16* name, uint32_t* type,
                         uint8_t* data, uint32_t* size);
  /* As RegSetValueExW. */
  int32_t (*set_value)(void* context, void* handle, const KavChar16* name, uint32_t type,
                       const uint8_t* data, uint32_t size);
  void (*close_key)(void* context, void* handle);
  /* Removes the key with its subkeys and values. */
  int32_t (*delete_tree)(void* context, int32_t hive, const KavChar16* key);
} KavRegistryCallbacks;

/* The class factory inside Wine: a Connect object whose registry is `registry` (copied; see
 * above) and whose files go through the drives of the prefix $WINEPREFIX, else ~/.wine, which
 * must exist. A library loaded this way serves only such objects (KAV_E_PREFIX otherwise). */
int KavConnect_CreateInWine(const KavRegistryCallbacks* registry, KavConnect** connect);
/* Self-registration into, and removal from, `registry`; `library` (UTF-8) is the path that
 * InprocServer32 names, the Windows path of the COM server's file. */
int KavConnect_RegisterInWine(const KavRegistryCallbacks* registry, const char* library);
int KavConnect_UnregisterInWine(const KavRegistryCallbacks* registry);

typedef int (*KavConnectCreateFn)(const char*, KavConnect**);
typedef void (*KavConnectReleaseFn)(KavConnect*);
typedef int (*KavConnectConvertFn)(KavConnect*, const char*, char**);
typedef void (*KavConnectFreeStringFn)(char*);
typedef int (*KavConnectRegisterFn)(const char*);
typedef const char* (*KavConnectLastErrorFn)(void);
typedef int (*KavConnectCreateInWineFn)(const KavRegistryCallbacks*, KavConnect**);
typedef int (*KavConnectRegisterInWineFn)(const KavRegistryCallbacks*, const char*);
typedef int (*KavConnectUnregisterInWineFn)(const KavRegistryCallbacks*);

/* Not for hosts: `kavconvert NAME` itself. The program links no toolkit, so that its commands
 * without a window start fast; it loads this library for the window and calls this. Shows the
 * conversion dialog for the registered single project `single_name` of `prefix` (as for
 * KavConnect_Create, but made by the caller), prints the result ("Client:Server") on stdout and
 * what went wrong on stderr, and returns the program's exit code: 0 converted without a message,
 * 3 converted with messages, 1 nothing converted (also without a display). */
int KavConvert_RunWindow(const char* prefix, const char* single_name);
typedef int (*KavConvertRunWindowFn)(const char*, const char*);

#ifdef __cplusplus
}
#endif

#endif /* KAV_CORE_KAV_CONNECT_H_ */
