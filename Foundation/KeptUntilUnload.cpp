#include "Foundation/KeptUntilUnload.h"

#include "Foundation/Compiler.h"

namespace ombrex {
namespace detail {
namespace {

// The finaliser's list, newest first. Constant-initialised and trivially destructible.
StaticMutex g_listMutex;
UnloadEntry* g_list OMBREX_GUARDED_BY(g_listMutex) = nullptr;
bool g_finalised OMBREX_GUARDED_BY(g_listMutex) = false;

OMBREX_FINALISER(finaliseKeptObjects) {
    for (;;) {
        UnloadEntry* entry = nullptr;
        {
            LockGuard<StaticMutex> lock(g_listMutex);
            g_finalised = true;
            entry = g_list;
            if (entry == nullptr)
                return;
            g_list = entry->next;
        }
        // Unlocked: a destructor may still reach objects made before its own.
        entry->destroy(entry->owner);
    }
}

}  // namespace

bool keepUntilUnload(UnloadEntry* entry) {
    LockGuard<StaticMutex> lock(g_listMutex);
    if (g_finalised)
        return false;
    entry->next = g_list;
    g_list = entry;
    return true;
}

}  // namespace detail
}  // namespace ombrex
