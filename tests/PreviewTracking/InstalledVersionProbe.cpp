// Prints what the library reads of the installed client: the uninstall key the machine's native
// architecture selects, then its DisplayVersion, one per line (an empty line when there is none).
#include <cstdio>

#include "PreviewTracking/InstalledVersion.h"
#include "platform/win32/NativeSystemInfo.h"

int main() {
    SYSTEM_INFO info{};
    GetNativeSystemInfo(&info);
    std::printf("%s\n%s\n", ombrex::detail::uninstallKeyPath(info.wProcessorArchitecture).c_str(),
                ombrex::readInstalledVersion().c_str());
    return 0;
}
