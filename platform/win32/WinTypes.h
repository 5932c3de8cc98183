#pragma once

#ifdef _WIN32
// On Windows the system's own types and calls: the one header of the library that includes
// <windows.h>, set up the same way for every file. Winsock 2 comes first, as it must come before
// <windows.h> (which would otherwise bring the old winsock.h) for the files that use sockets or
// the adapter calls.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>

#include <windows.h>
#else

// The Windows types and constants that the stand-ins in this folder use, with their Windows
// names and sizes. Constants are typed constants rather than macros, except the predefined key
// handle, which (as on Windows) is a fixed handle value that no allocation can produce.

#include <cstdint>

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef int32_t HRESULT;
typedef char16_t WCHAR;
typedef const WCHAR* LPCWSTR;
typedef WCHAR* LPWSTR;
typedef BYTE* LPBYTE;
typedef DWORD* LPDWORD;

// Opaque handles. An open registry key is its own object; a module handle names a module.
struct WinRegistryKey;
typedef WinRegistryKey* HKEY;
struct WinModule;
typedef WinModule* HMODULE;
// Windows declares FARPROC as returning INT_PTR; void() is the function type that converts to
// any other one without cast warnings.
typedef void (*FARPROC)();
// The calling convention of the system's functions: stdcall on 32-bit Windows, the only one
// here.
#define WINAPI

constexpr LONG ERROR_SUCCESS = 0;
constexpr LONG ERROR_FILE_NOT_FOUND = 2;
constexpr LONG ERROR_ACCESS_DENIED = 5;
constexpr LONG ERROR_INVALID_HANDLE = 6;
constexpr LONG ERROR_INVALID_PARAMETER = 87;
constexpr LONG ERROR_MORE_DATA = 234;
// The registry's data cannot be read (the stand-in's export file).
constexpr LONG ERROR_CANTREAD = 1012;

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

constexpr DWORD KEY_QUERY_VALUE = 0x0001;

#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u)))

constexpr HRESULT S_OK = 0;
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);

#endif  // _WIN32
