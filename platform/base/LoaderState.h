#pragma once

namespace Base {
namespace details {

// True once the library's DLL is being detached (FreeLibrary, or the process exiting): its
// static destructors and finaliser then run under the loader lock, where no DLL may be loaded
// and no system service that might load one should be asked. Always false where the library's
// objects are linked into a program rather than a DLL, and on other systems. Thread-safe.
bool libraryDetaching();

}  // namespace details
}  // namespace Base
