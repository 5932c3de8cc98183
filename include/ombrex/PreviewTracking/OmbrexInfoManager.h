#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <ombrex/Foundation/Export.h>
#include <ombrex/Foundation/SharedMutex.h>
#include <ombrex/Foundation/Singleton.h>
#include <ombrex/PreviewTracking/TrackedStream.h>

namespace ombrex {

namespace detail {
class MasterMap;
class SubMap;
class ReprDevices;
}  // namespace detail

/// The client's counter callback, called when a preview is closed; it may overwrite the three
/// counters (live total, quenta live, cycle), which start at 0.
using CounterCallback = void (*)(int32_t& liveTotal, int32_t& quentaLive, int32_t& cycle);

/// The process-wide registry of open previews (masters, by the client's master key) and their
/// stream attempts (subs, filed under the same key), reached through
/// CSingleton<COmbrexInfoManager>::Instance().
///
/// Thread-safety: every operation may be called from any thread. The containers are guarded by
/// three reader/writer locks (lookups shared, changes exclusive; subLock before masterLock;
/// reprLock alone). The records' fields are NOT guarded: the client must not run two operations
/// that write the same preview (or the subs of the same key) at the same time, and must set the
/// callback before previews are closed from other threads. Reports are sent on the calling
/// thread, with no lock held: a closing takes its holders out of the maps, lets go of the locks,
/// then releases them. The operations that may report (a holder they release may be the last
/// reference) are declared with every registry lock excluded.
///
/// Exported member by member: the operations below, not the private members.
class OMBREX_EXPORTED_TYPE COmbrexInfoManager : public Base::CSingleton<COmbrexInfoManager> {
  public:
    /// Stops the network utility library, then releases what is still held: subs and masters the
    /// client does not hold are reported now, subs first, through the report manager, which the
    /// constructor obtained and which is therefore destroyed after this registry.
    OMBREX_API virtual ~COmbrexInfoManager();

    /// Does nothing.
    OMBREX_API void initManager();
    /// Replaces the counter callback (null switches it off). `user` is stored and never used.
    OMBREX_API void setCallBack(CounterCallback function, void* user);

    /// Opens a preview under `key`; empty when the key is already open (the open one is kept).
    OMBREX_API std::shared_ptr<struTackStreamMaster> addMaster(const std::string& key,
                                                               int32_t playType)
        OMBREX_EXCLUDES(masterLock);
    /// The open preview under `key`, or empty.
    OMBREX_API std::shared_ptr<struTackStreamMaster> findMaster(const std::string& key)
        OMBREX_EXCLUDES(masterLock);
    /// Adds a stream attempt under `key` (an open master is not required): "seq" counts from 0,
    /// one clock reading stamps its "sbt" and the previous attempt's "sst".
    OMBREX_API std::shared_ptr<struTackStreamSub> addSub(const std::string& key,
                                                         const std::string& sdkIdentifier,
                                                         int32_t streamType, int32_t errorCode)
        OMBREX_EXCLUDES(subLock, masterLock);
    /// Registers a device channel whose next preview is marked "repr"; no duplicates.
    OMBREX_API void addReprDevice(const std::string& serial, uint32_t channel)
        OMBREX_EXCLUDES(reprLock, subLock, masterLock);
    /// Removes the first matching pair; says whether there was one.
    OMBREX_API bool existAndDelRepr(const std::string& serial, uint32_t channel)
        OMBREX_EXCLUDES(reprLock, subLock, masterLock);

    /// Closes the preview under `key`: finalises it and its subs, removes them and so reports
    /// them (subs first, then the master) unless the client still holds them. No open master:
    /// nothing happens.
    OMBREX_API void reportMaster(const std::string& key)
        OMBREX_EXCLUDES(subLock, masterLock, reprLock);
    /// Closes every preview open when it starts.
    OMBREX_API void releaseManager() OMBREX_EXCLUDES(subLock, masterLock, reprLock);

    /// Updates of an open preview; a key that is not open is ignored. Most fields are written
    /// only while unset; "repr" is recomputed on every updateBase, "r" replaced until a picture
    /// is shown. Each may report: the preview it updates may be closed meanwhile.
    OMBREX_API void updateBase(const std::string& key, const std::string& serial, int32_t channel,
                               int32_t value) OMBREX_EXCLUDES(subLock, masterLock, reprLock);
    OMBREX_API void updateData_t(const std::string& key)
        OMBREX_EXCLUDES(subLock, masterLock, reprLock);
    OMBREX_API void updateDisplay_t(const std::string& key)
        OMBREX_EXCLUDES(subLock, masterLock, reprLock);
    OMBREX_API void updateR(const std::string& key, int32_t r)
        OMBREX_EXCLUDES(subLock, masterLock, reprLock);
    /// Adds `delta` bytes to the key's most recent stream attempt; works without an open master.
    OMBREX_API void updateFlow(const std::string& key, int32_t delta) OMBREX_EXCLUDES(subLock);

  private:
    friend class Base::CSingleton<COmbrexInfoManager>;
    OMBREX_INTERNAL COmbrexInfoManager();

    OMBREX_INTERNAL int32_t convertTypeToViaType(int32_t streamType);

    // Not guarded, on purpose: clientType and clientVersion, written only by the constructor;
    // callback and callbackUser, which the client sets before previews are closed from other
    // threads; and the fields of the records, which the client writes one preview at a time.
    // Each map is held through a pointer fixed by the constructor: the pointer needs no lock,
    // what it points to is guarded (PreviewTracking/RegistryMaps.h has the types).
    int32_t clientType;
    std::string clientVersion;
    SharedMutex masterLock;
    const std::unique_ptr<detail::MasterMap> masters OMBREX_PT_GUARDED_BY(masterLock);
    SharedMutex subLock OMBREX_ACQUIRED_BEFORE(masterLock);
    /// A sub's position in its key's list is its "seq".
    const std::unique_ptr<detail::SubMap> subs OMBREX_PT_GUARDED_BY(subLock);
    /// Always taken exclusively, and never with another lock.
    SharedMutex reprLock;
    /// The pairs in registration order, with an index that finds each without a scan.
    const std::unique_ptr<detail::ReprDevices> reprDevices OMBREX_PT_GUARDED_BY(reprLock);
    CounterCallback callback;
    void* callbackUser;
};

}  // namespace ombrex

/// The one instance lives in the shared library; clients never instantiate their own copy.
extern template class Base::CSingleton<ombrex::COmbrexInfoManager>;
