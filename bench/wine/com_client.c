/* A COM client of either word size (winegcc, -m32 for the 32-bit one) that times, in one
 * process: the first CreateObject of KavSingleToClientServer.Connect (the ProgID's class id,
 * then CoCreateInstance of IDispatch, as late binding does), a second one, and `calls` calls of
 * ConvertSingleToClientServer that return at once (it is run without a display, so each call
 * comes back with the method's error). Prints "<first ms> <second ms> <per call us>". */
#include <windows.h>
#include <ole2.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static double Milliseconds(void) {
  LARGE_INTEGER count, frequency;
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&frequency);
  return (double)count.QuadPart * 1000.0 / (double)frequency.QuadPart;
}

static IDispatch* Create(void) {
  CLSID clsid;
  IDispatch* object = NULL;
  if (FAILED(CLSIDFromProgID(L"KavSingleToClientServer.Connect", &clsid))) return NULL;
  if (FAILED(CoCreateInstance(&clsid, NULL, CLSCTX_INPROC_SERVER, &IID_IDispatch,
                              (void**)&object))) {
    return NULL;
  }
  return object;
}

int main(int argc, char** argv) {
  const int calls = argc > 1 ? atoi(argv[1]) : 1000;
  CoInitialize(NULL);
  const double t0 = Milliseconds();
  IDispatch* first = Create();
  const double t1 = Milliseconds();
  IDispatch* second = Create();
  const double t2 = Milliseconds();
  if (first == NULL || second == NULL) {
    fprintf(stderr, "CreateObject failed\n");
    return 1;
  }
  OLECHAR* name = (OLECHAR*)L"ConvertSingleToClientServer";
  DISPID id = 0;
  if (FAILED(first->lpVtbl->GetIDsOfNames(first, &IID_NULL, &name, 1, 0, &id))) {
    fprintf(stderr, "no method ConvertSingleToClientServer\n");
    return 1;
  }
  VARIANT argument;
  VariantInit(&argument);
  V_VT(&argument) = VT_BSTR;
  V_BSTR(&argument) = SysAllocString(L"Anlage");
  DISPPARAMS params = {&argument, NULL, 1, 0};
  HRESULT hr = S_OK;
  const double t3 = Milliseconds();
  for (int i = 0; i < calls; ++i) {
    VARIANT result;
    EXCEPINFO error;
    VariantInit(&result);
    memset(&error, 0, sizeof error);
    hr = first->lpVtbl->Invoke(first, id, &IID_NULL, 0, DISPATCH_METHOD, &params, &result, &error,
                               NULL);
    SysFreeString(error.bstrSource);
    SysFreeString(error.bstrDescription);
    SysFreeString(error.bstrHelpFile);
    VariantClear(&result);
  }
  const double t4 = Milliseconds();
  if (hr != DISP_E_EXCEPTION) {
    fprintf(stderr, "the call did not come back with the error of no display: %08lx\n",
            (unsigned long)hr);
    return 1;
  }
  VariantClear(&argument);
  second->lpVtbl->Release(second);
  first->lpVtbl->Release(first);
  printf("%.2f %.2f %.2f\n", t1 - t0, t2 - t1, (t4 - t3) * 1000.0 / calls);
  return 0;
}
