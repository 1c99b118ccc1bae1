#pragma once

// Marks the module's one export; everything else is built hidden.
#if defined(_WIN32)
#define AVUNPACK_EXPORT __declspec(dllexport)
#elif defined(__GNUC__)
#define AVUNPACK_EXPORT __attribute__((visibility("default")))
#else
#define AVUNPACK_EXPORT
#endif
