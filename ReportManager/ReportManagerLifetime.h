#pragma once

namespace ombrex {
namespace detail {

// True once the report manager has been destroyed at process exit (or module unload). Reports
// released after that moment must not reach it. Thread-safe.
bool reportManagerDestroyed() noexcept;

}  // namespace detail
}  // namespace ombrex
