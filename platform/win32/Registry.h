#pragma once

#include "platform/win32/WinTypes.h"

#ifndef _WIN32
// The registry calls, read only, over the registry export (.reg file) named by the environment
// variable OMBREX_REGISTRY_FILE. The file is read each time a key is opened below
// HKEY_LOCAL_MACHINE (the only root), and the open key keeps that snapshot until it is closed.
// When the variable is unset, every key is missing. Only a regular file of at most 16 MiB is
// read (opened without blocking, checked after opening); any other file (a FIFO, a device, a
// directory, a larger file, one that is missing or fails to read) cannot be read: opening a key
// below HKEY_LOCAL_MACHINE then fails with ERROR_CANTREAD.
// Thread-safe: every open key is its own object; one key may be queried from several threads.

// Opens `subKey` (null or empty: the root itself) below `root`, HKEY_LOCAL_MACHINE or an open
// key. ERROR_FILE_NOT_FOUND when it does not exist, ERROR_CANTREAD when the export file cannot
// be read, ERROR_ACCESS_DENIED when `samDesired` asks for more than reading. *result is null on
// failure; close a success with RegCloseKey.
LONG RegOpenKeyExW(HKEY root, LPCWSTR subKey, DWORD options, DWORD samDesired, HKEY* result);

// Reads the value `valueName` (null or empty: the default value) of `key`. With `data` null,
// stores the type and the data size in bytes. Otherwise copies the data when *dataSize is large
// enough, else returns ERROR_MORE_DATA with the needed size in *dataSize. A missing value gives
// ERROR_FILE_NOT_FOUND; `reserved` must be null.
LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                      LPDWORD dataSize);

// Closes a key opened by RegOpenKeyExW; closing HKEY_LOCAL_MACHINE does nothing.
LONG RegCloseKey(HKEY key);

#endif  // !_WIN32: advapi32 on Windows
