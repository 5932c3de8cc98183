#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/thread/shared_mutex.hpp>

#include <ombrex/Foundation/Export.h>
#include <ombrex/Foundation/Singleton.h>
#include <ombrex/PreviewTracking/TrackedStream.h>

namespace ombrex {

class MapMemory;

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
/// then releases them.
class OMBREX_API COmbrexInfoManager : public Base::CSingleton<COmbrexInfoManager> {
  public:
    /// Stops the network utility library, then releases what is still held: subs and masters the
    /// client does not hold are reported now, subs first, through the report manager, which the
    /// constructor obtained and which is therefore destroyed after this registry.
    virtual ~COmbrexInfoManager();

    /// Does nothing.
    void initManager();
    /// Replaces the counter callback (null switches it off). `user` is stored and never used.
    void setCallBack(CounterCallback function, void* user);

    /// Opens a preview under `key`; empty when the key is already open (the open one is kept).
    std::shared_ptr<struTackStreamMaster> addMaster(const std::string& key, int32_t playType);
    /// The open preview under `key`, or empty.
    std::shared_ptr<struTackStreamMaster> findMaster(const std::string& key);
    /// Adds a stream attempt under `key` (an open master is not required): "seq" counts from 0,
    /// one clock reading stamps its "sbt" and the previous attempt's "sst".
    std::shared_ptr<struTackStreamSub> addSub(const std::string& key,
                                              const std::string& sdkIdentifier, int32_t streamType,
                                              int32_t errorCode);
    /// Registers a device channel whose next preview is marked "repr"; no duplicates.
    void addReprDevice(const std::string& serial, uint32_t channel);
    /// Removes the first matching pair; says whether there was one.
    bool existAndDelRepr(const std::string& serial, uint32_t channel);

    /// Closes the preview under `key`: finalises it and its subs, removes them and so reports
    /// them (subs first, then the master) unless the client still holds them. No open master:
    /// nothing happens.
    void reportMaster(const std::string& key);
    /// Closes every preview open when it starts.
    void releaseManager();

    /// Updates of an open preview; a key that is not open is ignored. Most fields are written
    /// only while unset; "repr" is recomputed on every updateBase, "r" replaced until a picture
    /// is shown.
    void updateBase(const std::string& key, const std::string& serial, int32_t channel,
                    int32_t value);
    void updateData_t(const std::string& key);
    void updateDisplay_t(const std::string& key);
    void updateR(const std::string& key, int32_t r);
    /// Adds `delta` bytes to the key's most recent stream attempt; works without an open master.
    void updateFlow(const std::string& key, int32_t delta);

  private:
    friend class Base::CSingleton<COmbrexInfoManager>;
    COmbrexInfoManager();

    int32_t convertTypeToViaType(int32_t streamType);

    struct KeyHash {
        size_t operator()(std::string_view key) const noexcept;
    };
    /// A hash map from master keys, whose entries and key texts come from pools of its own
    /// (MapMemory): fuller blocks than one heap block per entry and per key. The pools are not
    /// thread-safe, so every change is made under the map's lock held exclusively; lookups
    /// (shared lock) allocate nothing. An entry's key views its text in the pools, which keep
    /// freed blocks for the next entries (MapMemory says when they go back). Each map starts a
    /// cache line (64 bytes) of its own: its header, read by every lookup, must not share one
    /// with the state of the lock before it, which every shared lock and unlock writes.
    template <class Value>
    class alignas(64) PooledMap {
      public:
        using Map = std::pmr::unordered_map<std::string_view, Value, KeyHash>;
        using iterator = typename Map::iterator;

        PooledMap();
        PooledMap(const PooledMap&) = delete;
        PooledMap& operator=(const PooledMap&) = delete;
        ~PooledMap();

        iterator find(std::string_view key) { return map_.find(key); }
        /// The entry of `key`, made with a value-initialised Value (and a copy of the key's text)
        /// when there was none; says whether it was made. A failure changes nothing.
        std::pair<iterator, bool> tryEmplace(std::string_view key);
        /// Removes the entry and frees its key's text.
        void erase(iterator entry) noexcept;
        void clear() noexcept;
        iterator begin() noexcept { return map_.begin(); }
        iterator end() noexcept { return map_.end(); }
        size_t size() const noexcept { return map_.size(); }

      private:
        std::unique_ptr<MapMemory> memory_;  // declared first: it outlives map_
        Map map_;
    };
    /// The subs of one key in "seq" order. The first is held in the map's entry, since most
    /// previews make one attempt; the others in a vector on the heap, never in the map's
    /// memory, so that a closing can take them all out under the lock and release them after.
    class SubList {
      public:
        using Holder = std::shared_ptr<struTackStreamSub>;

        size_t size() const noexcept { return first_ ? 1 + (more_ ? more_->size() : 0) : 0; }
        bool empty() const noexcept { return !first_; }
        Holder& operator[](size_t i) noexcept { return i == 0 ? first_ : (*more_)[i - 1]; }
        Holder& back() noexcept { return (*this)[size() - 1]; }
        /// Makes room for one more holder, so that the next pushBack cannot fail.
        void reserveOneMore();
        /// Appends a holder (never null) for which reserveOneMore made room.
        void pushBack(Holder holder) noexcept;
        /// Lets go of each holder in "seq" order.
        void releaseInOrder() noexcept;
        /// The record of the last sub (null when there is none): what each flow update changes,
        /// one load away instead of three. A holder's record is never replaced.
        protocol::VideoPreviewSub* lastRecord() const noexcept { return first_ ? last_ : nullptr; }

      private:
        Holder first_;
        std::unique_ptr<std::vector<Holder>> more_;
        protocol::VideoPreviewSub* last_ = nullptr;
    };

    using ReprList = std::list<std::pair<std::string, uint32_t>>;
    /// A repr pair as the index finds it: the serial's text (in the list's node, or the
    /// caller's for a lookup) and the channel.
    using ReprKey = std::pair<std::string_view, uint32_t>;
    struct ReprKeyHash {
        size_t operator()(const ReprKey& key) const noexcept;
    };

    int32_t clientType;
    std::string clientVersion;
    boost::shared_mutex masterLock;
    /// State below is protected by masterLock.
    PooledMap<std::shared_ptr<struTackStreamMaster>> masters;
    boost::shared_mutex subLock;
    /// State below is protected by subLock; a sub's position in its list is its "seq".
    PooledMap<SubList> subs;
    boost::shared_mutex reprLock;
    /// State below is protected by reprLock (always exclusive). The list keeps the pairs in
    /// registration order; the index finds each pair's node without a scan.
    ReprList reprDevices;
    std::unordered_map<ReprKey, ReprList::iterator, ReprKeyHash> reprIndex_;
    CounterCallback callback;
    void* callbackUser;
};

}  // namespace ombrex

/// The one instance lives in the shared library; clients never instantiate their own copy.
extern template class Base::CSingleton<ombrex::COmbrexInfoManager>;
