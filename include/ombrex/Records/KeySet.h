#pragma once

#include <initializer_list>
#include <string>
#include <unordered_set>
#include <utility>

#include <ombrex/Foundation/Export.h>
#include <ombrex/Records/LazyContainer.h>

namespace protocol {

extern template class LazyContainer<std::unordered_set<std::string>>;

/// A hash set of strings compared byte for byte, one pointer in size: the set is made on the
/// first insertion, so a record whose keys were never noted holds no set. It has the members of
/// std::unordered_set<std::string> that clients use and converts to a reference to one.
class OMBREX_API KeySet : public LazyContainer<std::unordered_set<std::string>> {
  public:
    using Set = std::unordered_set<std::string>;
    using key_type = Set::key_type;
    using hasher = Set::hasher;
    using key_equal = Set::key_equal;

    using LazyContainer::LazyContainer;
    KeySet& operator=(std::initializer_list<std::string> keys) {
        LazyContainer::operator=(keys);
        return *this;
    }
    KeySet& operator=(const Set& keys) {
        LazyContainer::operator=(keys);
        return *this;
    }

    std::pair<iterator, bool> insert(const std::string& key) { return made().insert(key); }
    std::pair<iterator, bool> insert(std::string&& key) { return made().insert(std::move(key)); }
    template <class... Args>
    std::pair<iterator, bool> emplace(Args&&... args) {
        return made().emplace(std::forward<Args>(args)...);
    }
    size_type erase(const std::string& key) {
        if (Set* items = own())
            return items->erase(key);
        if (!held() || held()->count(key) == 0)
            return 0;  // a shared set is copied only when it changes
        return made().erase(key);
    }
    /// `position` is an element of this set, which therefore exists.
    iterator erase(const_iterator position) {
        if (own())
            return made().erase(position);
        // A shared set: erased from this set's own copy, where the element has another place.
        const std::string key = *position;
        Set& items = made();
        return items.erase(items.find(key));
    }

    size_type count(const std::string& key) const { return held() ? held()->count(key) : 0; }
    iterator find(const std::string& key) {
        return held() ? const_cast<Set*>(held())->find(key) : end();
    }
    const_iterator find(const std::string& key) const { return held() ? held()->find(key) : end(); }
};

}  // namespace protocol
