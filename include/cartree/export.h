// Symbol visibility for the shared library. The library is compiled with hidden
// visibility; only what a host constructs or calls directly is exported, and the
// abstract interfaces are marked as visible types so that their type information
// (dynamic_cast, catching exceptions) is shared between host and library.
#ifndef CARTREE_EXPORT_H
#define CARTREE_EXPORT_H

#if defined(_WIN32)
#if defined(CARTREE_BUILDING_LIBRARY)
#define CARTREE_API __declspec(dllexport)
#else
#define CARTREE_API __declspec(dllimport)
#endif
#define CARTREE_INTERFACE
#else
#define CARTREE_API __attribute__((visibility("default")))
#define CARTREE_INTERFACE __attribute__((visibility("default")))
#endif

#endif
