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
 * object shares its shared variables (the last chosen directory among them). */
#ifndef KAV_CORE_KAV_CONNECT_H_
#define KAV_CORE_KAV_CONNECT_H_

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

typedef int (*KavConnectCreateFn)(const char*, KavConnect**);
typedef void (*KavConnectReleaseFn)(KavConnect*);
typedef int (*KavConnectConvertFn)(KavConnect*, const char*, char**);
typedef void (*KavConnectFreeStringFn)(char*);
typedef int (*KavConnectRegisterFn)(const char*);
typedef const char* (*KavConnectLastErrorFn)(void);

#ifdef __cplusplus
}
#endif

#endif /* KAV_CORE_KAV_CONNECT_H_ */
