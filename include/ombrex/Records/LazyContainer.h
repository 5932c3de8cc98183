#pragma once

#include <cstdint>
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
/// and usable. A set may also hold a container that outlives it and never changes (share())
/// without copying it: the first change copies it. Not thread-safe: like
/// `C`, one writer at a time.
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
    LazyContainer(LazyContainer&& other) noexcept : bits_(std::exchange(other.bits_, 0)) {}
    ~LazyContainer() { release(); }
    LazyContainer& operator=(const LazyContainer& other) {
        if (this != &other)
            assign(other);
        return *this;
    }
    LazyContainer& operator=(LazyContainer&& other) noexcept {
        if (this != &other) {
            release();
            bits_ = std::exchange(other.bits_, 0);
        }
        return *this;
    }
    LazyContainer& operator=(std::initializer_list<value_type> items) {
        assign(C(items));
        return *this;
    }
    LazyContainer& operator=(const C& items) {
        assign(items);
        return *this;
    }

    /// Holds `items` itself instead of a copy, until the first change copies them. `items` must
    /// outlive every container that holds it (copies included) and never change: a set of
    /// usual keys, say. Only for containers whose elements no iterator can change (sets).
    template <class Same = C>
    void share(const Same& items) noexcept {
        static_assert(std::is_same<Same, C>::value &&
                          std::is_const<std::remove_reference_t<
                              decltype(*std::declval<typename Same::iterator>())>>::value,
                      "only a container whose iterators cannot change its elements is shared");
        release();
        bits_ = reinterpret_cast<std::uintptr_t>(&items) | kShared;
    }

    size_type size() const noexcept { return held() ? held()->size() : 0; }
    bool empty() const noexcept { return !held() || held()->empty(); }
    void clear() noexcept {
        if (bits_ & kShared)
            bits_ = 0;
        else if (C* items = own())
            items->clear();
    }

    // A shared container's iterators cannot change it (see share()), so they may be handed out.
    iterator begin() noexcept { return held() ? any()->begin() : none().begin(); }
    iterator end() noexcept { return held() ? any()->end() : none().end(); }
    const_iterator begin() const noexcept { return held() ? held()->cbegin() : none().cbegin(); }
    const_iterator end() const noexcept { return held() ? held()->cend() : none().cend(); }
    const_iterator cbegin() const noexcept { return begin(); }
    const_iterator cend() const noexcept { return end(); }

    /// The container itself; one never written gives the shared empty one.
    operator const C&() const noexcept { return held() ? *held() : none(); }
    /// The container itself, made here if it was never written (or copied if shared): the
    /// caller may change it. A template, so that binding a const reference (where `T` is
    /// deduced const) takes the conversion above and makes nothing.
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
    /// The container this one may change, made (or copied from a shared one) on first use.
    C& made() {
        if (C* items = own())
            return *items;
        C* const items = held() ? new C(*held()) : new C();
        bits_ = reinterpret_cast<std::uintptr_t>(items);
        return *items;
    }
    /// The container to read, if there is one (its own or a shared one), else null.
    const C* held() const noexcept {
        return reinterpret_cast<const C*>(bits_ & ~static_cast<std::uintptr_t>(kShared));
    }
    /// The container this one may change without copying: its own, or null (none or shared).
    C* own() noexcept { return (bits_ & kShared) ? nullptr : reinterpret_cast<C*>(bits_); }

  private:
    // Set in bits_ when the container is a shared one (containers are at least 4-aligned).
    static constexpr std::uintptr_t kShared = 1;
    static_assert(alignof(C) > 1, "the low bit of a container's address is free");

    // Held, for handing out iterators (which cannot change a shared one).
    C* any() const noexcept { return const_cast<C*>(held()); }
    // A copy of `items`, or none when it is empty: an empty copy allocates nothing.
    void assign(const C& items) {
        C* const copy = items.empty() ? nullptr : new C(items);
        release();
        bits_ = reinterpret_cast<std::uintptr_t>(copy);
    }
    void assign(const LazyContainer& other) {
        if (other.bits_ & kShared) {
            release();
            bits_ = other.bits_;  // shared ones stay shared: they never change
            return;
        }
        assign(static_cast<const C&>(other));
    }
    void release() noexcept {
        delete own();
        bits_ = 0;
    }
    // The empty container shared by every LazyContainer<C> that holds none; never changed.
    static C& none() noexcept;

    // The container's address, with kShared set when it is a shared one; 0 for none.
    std::uintptr_t bits_ = 0;
};

}  // namespace protocol
