// A DLL for the platform's loading tests: one routine that proves it ran
// inside the loading process.
#include <windows.h>

extern "C" __declspec(dllexport) DWORD kx_probe_process_id() { return GetCurrentProcessId(); }
