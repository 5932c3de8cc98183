#include "PreviewTracking/RegistryMaps.h"

#include <cstring>
#include <functional>
#include <iterator>

namespace ombrex {
namespace detail {
namespace {

// Buckets an empty map keeps (1 KiB of them with 64-bit pointers).
constexpr size_t kBucketsKept = 128;

}  // namespace

void SubList::reserveOneMore() {
    if (!first_)
        return;
    if (!more_)
        more_ = std::make_unique<std::vector<Holder>>();
    more_->reserve(more_->size() + 1);
}

void SubList::pushBack(Holder holder) noexcept {
    last_ = holder->record.get();
    if (!first_)
        first_ = std::move(holder);
    else
        more_->push_back(std::move(holder));  // within the capacity reserved: no allocation
}

void SubList::releaseInOrder() noexcept {
    // In list order, so the subs of a preview report in "seq" order.
    last_ = nullptr;
    first_.reset();
    if (more_) {
        for (Holder& holder : *more_)
            holder.reset();
        more_.reset();
    }
}

template <class Value>
PooledMap<Value>::PooledMap() : memory_(std::make_unique<MapMemory>()), map_(memory_.get()) {}

template <class Value>
PooledMap<Value>::~PooledMap() {
    clear();
}

template <class Value>
auto PooledMap<Value>::tryEmplace(std::string_view key) -> std::pair<iterator, bool> {
    const iterator found = map_.find(key);
    if (found != map_.end())
        return {found, false};
    // The empty key needs no text.
    char* text = key.empty() ? nullptr : static_cast<char*>(memory_->allocate(key.size(), 1));
    if (text)
        std::memcpy(text, key.data(), key.size());
    try {
        return map_.try_emplace(std::string_view(text, key.size()));
    } catch (...) {
        if (text)
            memory_->deallocate(text, key.size(), 1);
        throw;
    }
}

template <class Value>
void PooledMap<Value>::erase(iterator entry) noexcept {
    const std::string_view key = entry->first;
    map_.erase(entry);
    if (!key.empty())
        memory_->deallocate(const_cast<char*>(key.data()), key.size(), 1);
    // The last entry gone: a large bucket array goes back too (an empty map has one bucket in
    // place), so that a registry with no preview open holds no memory for them. A small one
    // stays, or a client with one preview at a time would make and free it for each.
    if (map_.empty() && map_.bucket_count() > kBucketsKept) {
        try {
            map_.rehash(0);
        } catch (...) {  // keeping the buckets is as good
        }
    }
}

template <class Value>
void PooledMap<Value>::clear() noexcept {
    while (!map_.empty())
        erase(map_.begin());
}

template class PooledMap<std::shared_ptr<struTackStreamMaster>>;
template class PooledMap<SubList>;

size_t ReprDevices::KeyHash::operator()(const Key& key) const noexcept {
    // The golden-ratio multiplier, cut to size_t's width where it is 32 bits.
    constexpr size_t kSpread = static_cast<size_t>(0x9E3779B97F4A7C15ULL);
    return std::hash<std::string_view>()(key.first) ^ (key.second * kSpread);
}

void ReprDevices::add(const std::string& serial, uint32_t channel) {
    if (index_.find(Key(serial, channel)) != index_.end())
        return;
    list_.emplace_back(serial, channel);
    const auto node = std::prev(list_.end());
    try {
        // The index's key views the serial held by the list's node, which never moves.
        index_.emplace(Key(node->first, channel), node);
    } catch (...) {
        list_.erase(node);
        throw;
    }
}

bool ReprDevices::remove(std::string_view serial, uint32_t channel) noexcept {
    const auto entry = index_.find(Key(serial, channel));
    if (entry == index_.end())
        return false;
    const List::iterator node = entry->second;
    index_.erase(entry);
    list_.erase(node);
    return true;
}

}  // namespace detail
}  // namespace ombrex
