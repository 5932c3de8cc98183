#ifndef OMBREX_OMBREX_C_H
#define OMBREX_OMBREX_C_H

/// @file
/// The C interface of ombrex: the same registry of previews and report manager as the C++
/// interface, for any compiler and any language with a C foreign-function interface. It holds
/// no C++ type, compiles as C99 and as C++, and every function is `__cdecl` on Windows with
/// its plain name.
///
/// Conventions of every function:
/// - It returns an `ombrex_status`: `OMBREX_OK`, or the code of what failed. Nothing else
///   crosses the boundary: no exception, no abort on bad input.
/// - A text argument is a pointer and a length in bytes; it may hold any bytes, NUL included.
///   A null pointer with length 0 is the empty text (a valid key); a null pointer with a
///   non-zero length is `OMBREX_ERROR_NULL_TEXT`.
/// - A text given back is copied into the caller's buffer `(buffer, capacity, length)`: the
///   bytes and a terminating NUL when `capacity` is more than the text's length, otherwise
///   nothing is written and the status is `OMBREX_ERROR_BUFFER_TOO_SMALL`. `*length` gets the
///   text's length without the NUL in both cases (a null buffer with capacity 0 asks for it).
///   The library keeps no text for the caller: nothing is ever freed by the caller.
/// - A call that adds or updates and fails changes nothing and reports nothing.
///
/// Compatibility: within one major version (`OMBREX_VERSION_MAJOR`) functions are only added;
/// no function, type, code or documented behaviour is removed or changed. A client built for
/// MAJOR.MINOR runs with any library of the same major whose minor is at least MINOR
/// (`ombrex_version`).

#include <stddef.h>
#include <stdint.h>

#include <ombrex/Foundation/Export.h>
#include <ombrex/version.h>

#ifdef __cplusplus
extern "C" {
#endif

/// The result of every function: one of the codes of `ombrex_status_code`.
typedef int32_t ombrex_status;

/// The codes an `ombrex_status` takes; `ombrex_status_text` gives each one's text.
enum ombrex_status_code {
    OMBREX_OK = 0,                      ///< The call did what it does.
    OMBREX_ERROR_NULL_TEXT = 1,         ///< A text's pointer was null with a non-zero length.
    OMBREX_ERROR_NULL_HANDLE = 2,       ///< A handle was null (or released through its variable).
    OMBREX_ERROR_NULL_ARGUMENT = 3,     ///< A required result pointer was null.
    OMBREX_ERROR_OUT_OF_MEMORY = 4,     ///< Memory ran out inside the call.
    OMBREX_ERROR_THREAD_RESOURCE = 5,   ///< The system refused a lock (Boost's resource error).
    OMBREX_ERROR_BUFFER_TOO_SMALL = 6,  ///< The buffer cannot hold the text and its NUL.
    OMBREX_ERROR_UNKNOWN_STATUS = 7,    ///< ombrex_status_text was given no code of this list.
    OMBREX_ERROR_INTERNAL = 8           ///< Any other failure inside the library.
};

/// A held preview (master): keeps its record alive, as the C++ interface's shared pointer does.
typedef struct ombrex_master ombrex_master;
/// A held stream attempt (sub) of a preview.
typedef struct ombrex_sub ombrex_sub;

/// The counter callback, called when a preview is closed, on the closing thread, with no lock
/// held. The three counters (live total, quenta live, cycle) start at 0; `user` is the pointer
/// given to `ombrex_set_callback`.
typedef void(OMBREX_CALL* ombrex_counter_callback)(int32_t* liveTotal, int32_t* quentaLive,
                                                   int32_t* cycle, void* user);

/// The library's version: its numbers and its text ("MAJOR.MINOR.PATCH"). Each result
/// pointer may be null.
OMBREX_API ombrex_status OMBREX_CALL ombrex_version(int32_t* major, int32_t* minor, int32_t* patch,
                                                    char* text, size_t capacity, size_t* length);
/// The text of a status code, copied as every text is; `OMBREX_ERROR_UNKNOWN_STATUS` for a
/// value that is no code (the text then says so).
OMBREX_API ombrex_status OMBREX_CALL ombrex_status_text(ombrex_status status, char* text,
                                                        size_t capacity, size_t* length);

/// Sets the statistics service's base address (used exactly as given), replacing any earlier
/// one: the report manager's initManager. Call it before any preview can be closed.
OMBREX_API ombrex_status OMBREX_CALL ombrex_report_manager_init(const char* baseUrl,
                                                                size_t baseUrlLength);
/// The report manager's releaseManager: does nothing.
OMBREX_API ombrex_status OMBREX_CALL ombrex_report_manager_release(void);

/// The registry's initManager: does nothing but make the registry if it is not made yet.
OMBREX_API ombrex_status OMBREX_CALL ombrex_init_manager(void);
/// Replaces the counter callback, in the one slot the C++ interface's setCallBack sets too:
/// the last call of either interface wins. A null function switches the callback off. No lock
/// is taken: set it before previews are closed from other threads.
OMBREX_API ombrex_status OMBREX_CALL ombrex_set_callback(ombrex_counter_callback function,
                                                         void* user);

/// Opens a preview under `key`. `*master` (when `master` is not null) gets a handle of the new
/// preview, or null when the key is already open (the open one is kept, and the call is OK).
OMBREX_API ombrex_status OMBREX_CALL ombrex_add_master(const char* key, size_t keyLength,
                                                       int32_t playType, ombrex_master** master);
/// `*master` gets a handle of the preview open under `key`, or null when there is none.
OMBREX_API ombrex_status OMBREX_CALL ombrex_find_master(const char* key, size_t keyLength,
                                                        ombrex_master** master);
/// Adds a stream attempt under `key` (no open preview is needed): "seq" counts from 0, one
/// clock reading stamps its "sbt" and the previous attempt's "sst". `*sub` (when `sub` is not
/// null) gets a handle of it.
OMBREX_API ombrex_status OMBREX_CALL ombrex_add_sub(const char* key, size_t keyLength,
                                                    const char* sdkIdentifier,
                                                    size_t sdkIdentifierLength, int32_t streamType,
                                                    int32_t errorCode, ombrex_sub** sub);
/// Registers a device channel whose next preview is marked "repr"; no duplicates.
OMBREX_API ombrex_status OMBREX_CALL ombrex_add_repr_device(const char* serial, size_t serialLength,
                                                            uint32_t channel);
/// Removes the first matching pair; `*found` (when not null) gets 1 when there was one, else 0.
OMBREX_API ombrex_status OMBREX_CALL ombrex_exist_and_del_repr(const char* serial,
                                                               size_t serialLength,
                                                               uint32_t channel, int32_t* found);

/// Closes the preview under `key`: its subs and then the preview are reported, each unless a
/// handle still holds it. On an error nothing was closed or reported: the preview is still
/// open as it was.
OMBREX_API ombrex_status OMBREX_CALL ombrex_report_master(const char* key, size_t keyLength);
/// Closes every preview open when it starts. On an error the previews closed before it are
/// reported, the one it failed on and those after it are still open; calling it again closes
/// them.
OMBREX_API ombrex_status OMBREX_CALL ombrex_release_manager(void);

/// Updates of an open preview; a key that is not open is ignored.
OMBREX_API ombrex_status OMBREX_CALL ombrex_update_base(const char* key, size_t keyLength,
                                                        const char* serial, size_t serialLength,
                                                        int32_t channel, int32_t value);
/// Stamps the first data's time ("data_t") once.
OMBREX_API ombrex_status OMBREX_CALL ombrex_update_data_t(const char* key, size_t keyLength);
/// Stamps the first picture's time ("display_t") once, and sets "r" to 0.
OMBREX_API ombrex_status OMBREX_CALL ombrex_update_display_t(const char* key, size_t keyLength);
/// Replaces "r" until a picture is shown.
OMBREX_API ombrex_status OMBREX_CALL ombrex_update_r(const char* key, size_t keyLength, int32_t r);
/// Adds `delta` bytes to the key's most recent stream attempt; works without an open preview.
OMBREX_API ombrex_status OMBREX_CALL ombrex_update_flow(const char* key, size_t keyLength,
                                                        int32_t delta);

/// Lets go of a preview's handle and sets `*master` to null; when it was the last reference
/// (the preview is closed and no other handle holds it) the preview is reported now, on this
/// thread. A null `master` or `*master` is `OMBREX_ERROR_NULL_HANDLE`, so a handle released
/// twice through the same variable is an error; a copy of a released handle must not be used.
OMBREX_API ombrex_status OMBREX_CALL ombrex_master_release(ombrex_master** master);
/// Lets go of a stream attempt's handle, as ombrex_master_release does.
OMBREX_API ombrex_status OMBREX_CALL ombrex_sub_release(ombrex_sub** sub);
/// The preview's "uuid" (empty until its first update of the device).
OMBREX_API ombrex_status OMBREX_CALL ombrex_master_uuid(const ombrex_master* master, char* text,
                                                        size_t capacity, size_t* length);
/// The attempt's "uuid": its preview's, as it was when the attempt was added.
OMBREX_API ombrex_status OMBREX_CALL ombrex_sub_uuid(const ombrex_sub* sub, char* text,
                                                     size_t capacity, size_t* length);
/// The attempt's SDK identifier ("sdkuuid"), exactly as given.
OMBREX_API ombrex_status OMBREX_CALL ombrex_sub_sdkuuid(const ombrex_sub* sub, char* text,
                                                        size_t capacity, size_t* length);
/// The attempt's "seq": 0 for a preview's first attempt, then 1, 2, ...
OMBREX_API ombrex_status OMBREX_CALL ombrex_sub_seq(const ombrex_sub* sub, int32_t* seq);

#ifdef __cplusplus
}
#endif

#endif
