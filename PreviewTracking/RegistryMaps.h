#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <ombrex/PreviewTracking/TrackedStream.h>

#include "Foundation/Words.h"
#include "PreviewTracking/MapMemory.h"

// How the registry stores its three containers. The registry's header holds each through a
// pointer, so that a client's build sees none of these types.

namespace ombrex {
namespace detail {

// Every lookup of a preview hashes its key under the map's lock: eight bytes at a time, each word
// mixed in by a multiply and a fold of the high half (the last word may overlap the one before
// it), inlined rather than a library call per byte string. The keys are the client's own, not
// text an outside party chooses. Not noexcept on purpose: libstdc++ then keeps each entry's hash
// beside it (as it does for std::hash<std::string>), so a lookup walking a bucket compares hashes
// instead of hashing the other entries' key texts again, each one a cache miss.
struct KeyHash {
    size_t operator()(std::string_view key) const {
        constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ULL;
        const char* bytes = key.data();
        size_t left = key.size();
        uint64_t hash = (left + 1) * kMultiplier;
        const auto mix = [&hash](uint64_t word) {
            hash = (hash ^ word) * kMultiplier;
            hash ^= hash >> 29;
        };
        if (left >= 8) {
            for (; left > 8; left -= 8, bytes += 8)
                mix(loadWord64(bytes));
            mix(loadWord64(bytes + left - 8));
        } else if (left >= 4) {
            mix(loadWord32(bytes) | (uint64_t{loadWord32(bytes + left - 4)} << 32));
        } else if (left > 0) {
            mix(uint64_t{static_cast<unsigned char>(bytes[0])} |
                uint64_t{static_cast<unsigned char>(bytes[left / 2])} << 8 |
                uint64_t{static_cast<unsigned char>(bytes[left - 1])} << 16);
        }
        return static_cast<size_t>(hash ^ (hash >> 32));
    }
};

// A hash map from master keys, whose entries and key texts come from pools of its own
// (MapMemory): fuller blocks than one heap block per entry and per key. The pools are not
// thread-safe, so every change is made under the map's lock held exclusively; lookups (shared
// lock) allocate nothing. An entry's key views its text in the pools, which keep freed blocks
// for the next entries (MapMemory says when they go back). Each map starts a cache line (64
// bytes) of its own: its header, read by every lookup, shares none with other state.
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
    // The entry of `key`, made with a value-initialised Value (and a copy of the key's text)
    // when there was none; says whether it was made. A failure changes nothing.
    std::pair<iterator, bool> tryEmplace(std::string_view key);
    // Removes the entry and frees its key's text.
    void erase(iterator entry) noexcept;
    void clear() noexcept;
    iterator begin() noexcept { return map_.begin(); }
    iterator end() noexcept { return map_.end(); }
    size_t size() const noexcept { return map_.size(); }

  private:
    std::unique_ptr<MapMemory> memory_;  // declared first: it outlives map_
    Map map_;
};

// The subs of one key in "seq" order. The first is held in the map's entry, since most previews
// make one attempt; the others in a vector on the heap, never in the map's memory, so that a
// closing can take them all out under the lock and release them after.
class SubList {
  public:
    using Holder = std::shared_ptr<struTackStreamSub>;

    size_t size() const noexcept { return first_ ? 1 + (more_ ? more_->size() : 0) : 0; }
    bool empty() const noexcept { return !first_; }
    Holder& operator[](size_t i) noexcept { return i == 0 ? first_ : (*more_)[i - 1]; }
    Holder& back() noexcept { return (*this)[size() - 1]; }
    // Makes room for one more holder, so that the next pushBack cannot fail.
    void reserveOneMore();
    // Appends a holder (never null) for which reserveOneMore made room.
    void pushBack(Holder holder) noexcept;
    // Lets go of each holder in "seq" order.
    void releaseInOrder() noexcept;
    // The record of the last sub (null when there is none): what each flow update changes, one
    // load away instead of three. A holder's record is never replaced.
    protocol::VideoPreviewSub* lastRecord() const noexcept { return first_ ? last_ : nullptr; }

  private:
    Holder first_;
    std::unique_ptr<std::vector<Holder>> more_;
    protocol::VideoPreviewSub* last_ = nullptr;
};

// The open masters, by master key.
class MasterMap : public PooledMap<std::shared_ptr<struTackStreamMaster>> {};

// The subs of each master key; a sub's position in its list is its "seq".
class SubMap : public PooledMap<SubList> {};

// The repr devices: pairs of device serial and channel in registration order, never two equal
// ones, with an index that finds each pair's node without a scan.
class ReprDevices {
  public:
    using List = std::list<std::pair<std::string, uint32_t>>;

    // Appends the pair unless it is there already.
    void add(const std::string& serial, uint32_t channel);
    // Removes the pair; says whether it was there.
    bool remove(std::string_view serial, uint32_t channel) noexcept;
    const List& pairs() const noexcept { return list_; }

  private:
    // A pair as the index finds it: the serial's text (in the list's node, or the caller's for
    // a lookup) and the channel.
    using Key = std::pair<std::string_view, uint32_t>;
    struct KeyHash {
        size_t operator()(const Key& key) const noexcept;
    };

    List list_;
    std::unordered_map<Key, List::iterator, KeyHash> index_;
};

}  // namespace detail
}  // namespace ombrex
