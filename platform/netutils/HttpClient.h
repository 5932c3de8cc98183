#pragma once

#include <cstddef>
#include <cstdint>

// The network utility library's HTTP client.

// Request methods, carried in one byte of the exchange record.
#define NET_HTTP_METHOD_GET 0
#define NET_HTTP_METHOD_POST 1
#define NET_HTTP_METHOD_PUT 2
#define NET_HTTP_METHOD_DELETE 3
#define NET_HTTP_METHOD_HEAD 4

// The exchange record of NET_HTTPCLIENT_ShortLinkExchange. On a 32-bit target it is exactly
// 36 bytes: address pointer at 0, its length at 4, response pointer at 8, 4 unused bytes at 12,
// status at 16, method at 20, 15 unused bytes at 21. 64-bit targets use natural pointer sizes.
struct NET_HTTPCLIENT_SHORTLINK_PARAM {
    const char* pUrl;         // in: request address, need not be NUL-terminated
    uint32_t dwUrlLen;        // in: its length in bytes
    const char* pResponse;    // out: response text (NUL-terminated), or null when it is empty
    uint32_t dwReserved1;     // neither read nor written
    int32_t iStatus;          // out: HTTP status of the response
    uint8_t byMethod;         // in: NET_HTTP_METHOD_*
    uint8_t byReserved2[15];  // neither read nor written
};

#if UINTPTR_MAX == 0xFFFFFFFF
static_assert(sizeof(NET_HTTPCLIENT_SHORTLINK_PARAM) == 36, "exchange record is 36 bytes");
static_assert(offsetof(NET_HTTPCLIENT_SHORTLINK_PARAM, pUrl) == 0, "address pointer at 0");
static_assert(offsetof(NET_HTTPCLIENT_SHORTLINK_PARAM, dwUrlLen) == 4, "length at 4");
static_assert(offsetof(NET_HTTPCLIENT_SHORTLINK_PARAM, pResponse) == 8, "response at 8");
static_assert(offsetof(NET_HTTPCLIENT_SHORTLINK_PARAM, dwReserved1) == 12, "unused at 12");
static_assert(offsetof(NET_HTTPCLIENT_SHORTLINK_PARAM, iStatus) == 16, "status at 16");
static_assert(offsetof(NET_HTTPCLIENT_SHORTLINK_PARAM, byMethod) == 20, "method at 20");
static_assert(offsetof(NET_HTTPCLIENT_SHORTLINK_PARAM, byReserved2) == 21, "unused at 21");
#endif

// HTTP client. A handle is a small non-negative integer naming one client; -1 when no client
// can be made. Handles recently destroyed are not handed out again at once.
int NET_HTTPCLIENT_Create();

// Sends one request to param->pUrl with param->byMethod (POST and PUT with an empty body),
// under the same rules and time-outs as every HTTP request of the library (http:// and
// https:// only, no redirects followed, certificates verified). Returns 1 when a complete
// response arrived, whatever its status: iStatus holds the status and pResponse the body, or
// null when the body is empty. Returns 0, with pResponse null and iStatus 0, for an unknown
// handle, a null record or address, an unknown method, no answer, a time-out, or a body over
// 1 MiB. The response text belongs to the handle: it stays valid until the next exchange on
// the same handle or its destruction. Thread-safe; exchanges on one handle run one at a time,
// on different handles at the same time.
int NET_HTTPCLIENT_ShortLinkExchange(int handle, NET_HTTPCLIENT_SHORTLINK_PARAM* param);

// Destroys a client and its response text. Returns 1, or 0 for a handle that is not live
// (never created, or destroyed already). Thread-safe.
int NET_HTTPCLIENT_Destroy(int handle);
