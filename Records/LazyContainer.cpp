#include <ombrex/Records/LazyContainer.h>

#include <string>
#include <unordered_set>
#include <vector>

#include <ombrex/Records/KeyList.h>
#include <ombrex/Records/KeySet.h>
#include "Foundation/KeptUntilUnload.h"

namespace protocol {

template <class C>
C& LazyContainer<C>::none() noexcept {
    // Kept to the end: records read their keys at exit too, after the static destructors.
    static ombrex::detail::KeptUntilUnload<C, ombrex::detail::AtUnload::Keep> empty;
    return *empty.get();
}

template class LazyContainer<std::unordered_set<std::string>>;
template class LazyContainer<std::vector<std::string>>;

}  // namespace protocol
