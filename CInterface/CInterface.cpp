#include <ombrex/ombrex_c.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include <boost/thread/exceptions.hpp>

#include <ombrex/PreviewTracking/OmbrexInfoManager.h>
#include <ombrex/ReportManager/ReportManager.h>

// What a handle holds: one reference to the holder, as the C++ interface's shared pointer.
struct ombrex_master {
    std::shared_ptr<ombrex::struTackStreamMaster> holder;
};
struct ombrex_sub {
    std::shared_ptr<ombrex::struTackStreamSub> holder;
};

namespace {

using ombrex::COmbrexInfoManager;
using ombrex::CReportManager;

// The C callback and its user pointer. One slot for the process: the registry's own callback
// is the trampoline below while a C callback is set, so the last setCallBack of either
// interface wins. Written and read without a lock, as the registry's callback is.
struct CallbackSlot {
    ombrex_counter_callback function;
    void* user;
};
CallbackSlot g_callbackSlot = {nullptr, nullptr};

void counterTrampoline(int32_t& liveTotal, int32_t& quentaLive, int32_t& cycle) {
    const CallbackSlot slot = g_callbackSlot;
    if (slot.function)
        slot.function(&liveTotal, &quentaLive, &cycle, slot.user);
}

COmbrexInfoManager& registry() {
    return Base::CSingleton<COmbrexInfoManager>::Instance();
}

// Runs `call` and turns whatever it throws into a status: nothing crosses the C boundary but
// the return value.
template <class Call>
ombrex_status guarded(Call&& call) noexcept {
    try {
        return call();
    } catch (const std::bad_alloc&) {
        return OMBREX_ERROR_OUT_OF_MEMORY;
    } catch (const boost::thread_resource_error&) {
        return OMBREX_ERROR_THREAD_RESOURCE;
    } catch (...) {
        return OMBREX_ERROR_INTERNAL;
    }
}

// A text argument: null with a length is an error, null with none the empty text.
bool validText(const char* text, size_t length) {
    return text != nullptr || length == 0;
}

std::string toString(const char* text, size_t length) {
    return length == 0 ? std::string() : std::string(text, length);
}

// The call of an operation that takes one text (a key or a serial) and gives nothing back.
template <class Call>
ombrex_status withText(const char* text, size_t length, Call&& call) noexcept {
    if (!validText(text, length))
        return OMBREX_ERROR_NULL_TEXT;
    return guarded([&] {
        call(toString(text, length));
        return OMBREX_OK;
    });
}

// Copies `value` into the caller's buffer with its NUL, or only tells its length.
ombrex_status giveText(const char* value, size_t size, char* text, size_t capacity,
                       size_t* length) {
    if (length == nullptr)
        return OMBREX_ERROR_NULL_ARGUMENT;
    *length = size;
    if (capacity <= size)
        return OMBREX_ERROR_BUFFER_TOO_SMALL;
    if (text == nullptr)
        return OMBREX_ERROR_NULL_ARGUMENT;
    std::memcpy(text, value, size);
    text[size] = '\0';
    return OMBREX_OK;
}

ombrex_status giveText(const std::string& value, char* text, size_t capacity, size_t* length) {
    return giveText(value.data(), value.size(), text, capacity, length);
}

// Hands a holder out as a handle made before the call that makes the holder, so that a failed
// allocation of the handle cannot leave an opened preview behind.
template <class Handle, class Open>
ombrex_status openWithHandle(Handle** out, Open&& open) {
    std::unique_ptr<Handle> handle;
    if (out != nullptr) {
        *out = nullptr;
        handle.reset(new Handle());
    }
    auto holder = open();
    if (out != nullptr && holder) {
        handle->holder = std::move(holder);
        *out = handle.release();
    }
    return OMBREX_OK;
}

template <class Handle>
ombrex_status releaseHandle(Handle** handle) {
    if (handle == nullptr || *handle == nullptr)
        return OMBREX_ERROR_NULL_HANDLE;
    Handle* const released = *handle;
    *handle = nullptr;
    // A holder's report catches and logs its own failures: the release cannot fail.
    delete released;
    return OMBREX_OK;
}

const char* statusText(ombrex_status status) {
    switch (status) {
        case OMBREX_OK:
            return "ok";
        case OMBREX_ERROR_NULL_TEXT:
            return "a text's pointer is null and its length is not 0";
        case OMBREX_ERROR_NULL_HANDLE:
            return "the handle is null";
        case OMBREX_ERROR_NULL_ARGUMENT:
            return "a required result pointer is null";
        case OMBREX_ERROR_OUT_OF_MEMORY:
            return "out of memory";
        case OMBREX_ERROR_THREAD_RESOURCE:
            return "the system refused a lock's resources";
        case OMBREX_ERROR_BUFFER_TOO_SMALL:
            return "the buffer cannot hold the text and its NUL";
        case OMBREX_ERROR_UNKNOWN_STATUS:
            return "not a status code of ombrex";
        case OMBREX_ERROR_INTERNAL:
            return "an internal failure";
        default:
            return nullptr;
    }
}

}  // namespace

extern "C" {

ombrex_status OMBREX_CALL ombrex_version(int32_t* major, int32_t* minor, int32_t* patch, char* text,
                                         size_t capacity, size_t* length) {
    if (major)
        *major = OMBREX_VERSION_MAJOR;
    if (minor)
        *minor = OMBREX_VERSION_MINOR;
    if (patch)
        *patch = OMBREX_VERSION_PATCH;
    if (text == nullptr && capacity == 0 && length == nullptr)
        return OMBREX_OK;
    const char* const version = OMBREX_VERSION_STRING;
    return giveText(version, std::strlen(version), text, capacity, length);
}

ombrex_status OMBREX_CALL ombrex_status_text(ombrex_status status, char* text, size_t capacity,
                                             size_t* length) {
    const char* known = statusText(status);
    const char* const value = known ? known : statusText(OMBREX_ERROR_UNKNOWN_STATUS);
    const ombrex_status given = giveText(value, std::strlen(value), text, capacity, length);
    return given == OMBREX_OK && !known ? OMBREX_ERROR_UNKNOWN_STATUS : given;
}

ombrex_status OMBREX_CALL ombrex_report_manager_init(const char* baseUrl, size_t baseUrlLength) {
    return withText(baseUrl, baseUrlLength, [](const std::string& base) {
        Base::CSingleton<CReportManager>::Instance().initManager(base);
    });
}

ombrex_status OMBREX_CALL ombrex_report_manager_release(void) {
    return guarded([] {
        Base::CSingleton<CReportManager>::Instance().releaseManager();
        return OMBREX_OK;
    });
}

ombrex_status OMBREX_CALL ombrex_init_manager(void) {
    return guarded([] {
        registry().initManager();
        return OMBREX_OK;
    });
}

ombrex_status OMBREX_CALL ombrex_set_callback(ombrex_counter_callback function, void* user) {
    return guarded([&] {
        COmbrexInfoManager& previews = registry();
        g_callbackSlot.function = function;
        g_callbackSlot.user = user;
        previews.setCallBack(function ? &counterTrampoline : nullptr, user);
        return OMBREX_OK;
    });
}

ombrex_status OMBREX_CALL ombrex_add_master(const char* key, size_t keyLength, int32_t playType,
                                            ombrex_master** master) {
    if (!validText(key, keyLength))
        return OMBREX_ERROR_NULL_TEXT;
    return guarded([&] {
        const std::string k = toString(key, keyLength);
        COmbrexInfoManager& previews = registry();
        return openWithHandle(master, [&] { return previews.addMaster(k, playType); });
    });
}

ombrex_status OMBREX_CALL ombrex_find_master(const char* key, size_t keyLength,
                                             ombrex_master** master) {
    if (master == nullptr)
        return OMBREX_ERROR_NULL_ARGUMENT;
    *master = nullptr;
    if (!validText(key, keyLength))
        return OMBREX_ERROR_NULL_TEXT;
    return guarded([&] {
        const std::string k = toString(key, keyLength);
        COmbrexInfoManager& previews = registry();
        return openWithHandle(master, [&] { return previews.findMaster(k); });
    });
}

ombrex_status OMBREX_CALL ombrex_add_sub(const char* key, size_t keyLength,
                                         const char* sdkIdentifier, size_t sdkIdentifierLength,
                                         int32_t streamType, int32_t errorCode, ombrex_sub** sub) {
    if (!validText(key, keyLength) || !validText(sdkIdentifier, sdkIdentifierLength))
        return OMBREX_ERROR_NULL_TEXT;
    return guarded([&] {
        const std::string k = toString(key, keyLength);
        const std::string sdk = toString(sdkIdentifier, sdkIdentifierLength);
        COmbrexInfoManager& previews = registry();
        return openWithHandle(sub, [&] { return previews.addSub(k, sdk, streamType, errorCode); });
    });
}

ombrex_status OMBREX_CALL ombrex_add_repr_device(const char* serial, size_t serialLength,
                                                 uint32_t channel) {
    return withText(serial, serialLength,
                    [&](const std::string& s) { registry().addReprDevice(s, channel); });
}

ombrex_status OMBREX_CALL ombrex_exist_and_del_repr(const char* serial, size_t serialLength,
                                                    uint32_t channel, int32_t* found) {
    if (!validText(serial, serialLength))
        return OMBREX_ERROR_NULL_TEXT;
    return guarded([&] {
        const std::string s = toString(serial, serialLength);
        const bool existed = registry().existAndDelRepr(s, channel);
        if (found)
            *found = existed ? 1 : 0;
        return OMBREX_OK;
    });
}

ombrex_status OMBREX_CALL ombrex_report_master(const char* key, size_t keyLength) {
    return withText(key, keyLength, [](const std::string& k) { registry().reportMaster(k); });
}

ombrex_status OMBREX_CALL ombrex_release_manager(void) {
    return guarded([] {
        registry().releaseManager();
        return OMBREX_OK;
    });
}

ombrex_status OMBREX_CALL ombrex_update_base(const char* key, size_t keyLength, const char* serial,
                                             size_t serialLength, int32_t channel, int32_t value) {
    if (!validText(key, keyLength) || !validText(serial, serialLength))
        return OMBREX_ERROR_NULL_TEXT;
    return guarded([&] {
        const std::string k = toString(key, keyLength);
        const std::string s = toString(serial, serialLength);
        registry().updateBase(k, s, channel, value);
        return OMBREX_OK;
    });
}

ombrex_status OMBREX_CALL ombrex_update_data_t(const char* key, size_t keyLength) {
    return withText(key, keyLength, [](const std::string& k) { registry().updateData_t(k); });
}

ombrex_status OMBREX_CALL ombrex_update_display_t(const char* key, size_t keyLength) {
    return withText(key, keyLength, [](const std::string& k) { registry().updateDisplay_t(k); });
}

ombrex_status OMBREX_CALL ombrex_update_r(const char* key, size_t keyLength, int32_t r) {
    return withText(key, keyLength, [&](const std::string& k) { registry().updateR(k, r); });
}

ombrex_status OMBREX_CALL ombrex_update_flow(const char* key, size_t keyLength, int32_t delta) {
    return withText(key, keyLength, [&](const std::string& k) { registry().updateFlow(k, delta); });
}

ombrex_status OMBREX_CALL ombrex_master_release(ombrex_master** master) {
    return guarded([&] { return releaseHandle(master); });
}

ombrex_status OMBREX_CALL ombrex_sub_release(ombrex_sub** sub) {
    return guarded([&] { return releaseHandle(sub); });
}

ombrex_status OMBREX_CALL ombrex_master_uuid(const ombrex_master* master, char* text,
                                             size_t capacity, size_t* length) {
    if (master == nullptr)
        return OMBREX_ERROR_NULL_HANDLE;
    return giveText(master->holder->record->uuid, text, capacity, length);
}

ombrex_status OMBREX_CALL ombrex_sub_uuid(const ombrex_sub* sub, char* text, size_t capacity,
                                          size_t* length) {
    if (sub == nullptr)
        return OMBREX_ERROR_NULL_HANDLE;
    return giveText(sub->holder->record->uuid, text, capacity, length);
}

ombrex_status OMBREX_CALL ombrex_sub_sdkuuid(const ombrex_sub* sub, char* text, size_t capacity,
                                             size_t* length) {
    if (sub == nullptr)
        return OMBREX_ERROR_NULL_HANDLE;
    return giveText(sub->holder->record->sdkuuid, text, capacity, length);
}

ombrex_status OMBREX_CALL ombrex_sub_seq(const ombrex_sub* sub, int32_t* seq) {
    if (sub == nullptr)
        return OMBREX_ERROR_NULL_HANDLE;
    if (seq == nullptr)
        return OMBREX_ERROR_NULL_ARGUMENT;
    *seq = sub->holder->record->seq;
    return OMBREX_OK;
}

}  // extern "C"
