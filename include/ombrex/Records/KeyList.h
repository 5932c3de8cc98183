#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <ombrex/Foundation/Export.h>
#include <ombrex/Records/LazyContainer.h>

namespace protocol {

extern template class LazyContainer<std::vector<std::string>>;

/// A list of strings, one pointer in size: the list is made on the first write, so a record
/// whose ignore list was never set holds no list. It has the members of
/// std::vector<std::string> that clients use and converts to a reference to one.
class OMBREX_API KeyList : public LazyContainer<std::vector<std::string>> {
  public:
    using List = std::vector<std::string>;

    using LazyContainer::LazyContainer;
    KeyList& operator=(std::initializer_list<std::string> items) {
        LazyContainer::operator=(items);
        return *this;
    }
    KeyList& operator=(const List& items) {
        LazyContainer::operator=(items);
        return *this;
    }

    void push_back(const std::string& item) { made().push_back(item); }
    void push_back(std::string&& item) { made().push_back(std::move(item)); }
    template <class... Args>
    reference emplace_back(Args&&... args) {
        return made().emplace_back(std::forward<Args>(args)...);
    }
    /// `i` is below size(), so the list exists.
    reference operator[](size_type i) { return made()[i]; }
    const_reference operator[](size_type i) const { return (*held())[i]; }
};

}  // namespace protocol
