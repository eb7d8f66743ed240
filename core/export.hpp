// How a module marks the one function the host looks up in it: exported
// from a DLL on Windows, of default visibility elsewhere, where everything
// else is built hidden.
#pragma once

#if defined(_WIN32)
#define KV_EXPORT __declspec(dllexport)
#else
#define KV_EXPORT __attribute__((visibility("default")))
#endif
