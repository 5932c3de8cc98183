#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include <ombrex/Foundation/Export.h>

namespace protocol {

/// A standard container `C` held through one pointer and made on the first write, so that an
/// object whose container is never written holds none: the common part of KeySet and KeyList.
/// It converts to a reference to `C` (the const reference of a container never written is a
/// shared empty one, which nothing changes). Copies are deep; a moved-from container is empty
/// and usable. Not thread-safe: like `C`, one writer at a time.
template <class C>
class OMBREX_API LazyContainer {
  public:
    using container_type = C;
    using value_type = typename C::value_type;
    using size_type = typename C::size_type;
    using difference_type = typename C::difference_type;
    using allocator_type = typename C::allocator_type;
    using reference = typename C::reference;
    using const_reference = typename C::const_reference;
    using pointer = typename C::pointer;
    using const_pointer = typename C::const_pointer;
    using iterator = typename C::iterator;
    using const_iterator = typename C::const_iterator;

    LazyContainer() noexcept = default;
    LazyContainer(std::initializer_list<value_type> items) { assign(C(items)); }
    LazyContainer(const C& items) { assign(items); }  // NOLINT: converts like a `C`
    LazyContainer(const LazyContainer& other) { assign(other); }
    LazyContainer(LazyContainer&& other) noexcept = default;
    ~LazyContainer() = default;
    LazyContainer& operator=(const LazyContainer& other) {
        assign(other);
        return *this;
    }
    LazyContainer& operator=(LazyContainer&& other) noexcept = default;
    LazyContainer& operator=(std::initializer_list<value_type> items) {
        assign(C(items));
        return *this;
    }
    LazyContainer& operator=(const C& items) {
        assign(items);
        return *this;
    }

    size_type size() const noexcept { return items_ ? items_->size() : 0; }
    bool empty() const noexcept { return !items_ || items_->empty(); }
    void clear() noexcept {
        if (items_)
            items_->clear();
    }

    iterator begin() noexcept { return items_ ? items_->begin() : none().begin(); }
    iterator end() noexcept { return items_ ? items_->end() : none().end(); }
    const_iterator begin() const noexcept { return items_ ? items_->cbegin() : none().cbegin(); }
    const_iterator end() const noexcept { return items_ ? items_->cend() : none().cend(); }
    const_iterator cbegin() const noexcept { return begin(); }
    const_iterator cend() const noexcept { return end(); }

    /// The container itself; one never written gives the shared empty one.
    operator const C&() const noexcept { return items_ ? *items_ : none(); }
    /// The container itself, made here if it was never written: the caller may change it. A
    /// template, so that binding a const reference (where `T` is deduced const) takes the
    /// conversion above and makes nothing.
    template <class T, std::enable_if_t<std::is_same<T, C>::value, int> = 0>
    operator T&() {
        return made();
    }

    friend bool operator==(const LazyContainer& a, const LazyContainer& b) {
        return static_cast<const C&>(a) == static_cast<const C&>(b);
    }
    friend bool operator==(const LazyContainer& a, const C& b) {
        return static_cast<const C&>(a) == b;
    }
    friend bool operator==(const C& a, const LazyContainer& b) {
        return a == static_cast<const C&>(b);
    }
    friend bool operator!=(const LazyContainer& a, const LazyContainer& b) { return !(a == b); }
    friend bool operator!=(const LazyContainer& a, const C& b) { return !(a == b); }
    friend bool operator!=(const C& a, const LazyContainer& b) { return !(a == b); }

  protected:
    /// The container, made on first use.
    C& made() {
        if (!items_)
            items_ = std::make_unique<C>();
        return *items_;
    }
    /// The container if there is one, else null.
    C* held() const noexcept { return items_.get(); }

  private:
    // A copy of `items`, or none when it is empty: an empty copy allocates nothing.
    void assign(const C& items) { items_ = items.empty() ? nullptr : std::make_unique<C>(items); }
    // The empty container shared by every LazyContainer<C> that holds none; never changed.
    static C& none() noexcept;

    std::unique_ptr<C> items_;
};

}  // namespace protocol
