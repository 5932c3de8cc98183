#include "ReportManager/AddressText.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>

namespace ombrex {
namespace {

// Where the authority of `address` begins: after "scheme://", else (libcurl then guesses the
// scheme) at the start.
size_t authorityBegin(const std::string& address) {
    size_t i = 0;
    if (i < address.size() && std::isalpha(static_cast<unsigned char>(address[i]))) {
        while (i < address.size() && (std::isalnum(static_cast<unsigned char>(address[i])) ||
                                      address[i] == '+' || address[i] == '-' || address[i] == '.'))
            ++i;
        if (address.compare(i, 3, "://") == 0)
            return i + 3;
    }
    return 0;
}

// The password of the address's user information as [begin, end), if it has one (empty or not).
// The authority is taken to end at the first '/' only, and the user information at its last
// '@': a password holding a raw '@', '?' or '#' is still covered whole.
std::optional<std::pair<size_t, size_t>> passwordOf(const std::string& address) {
    const size_t begin = authorityBegin(address);
    const size_t end = std::min(address.find('/', begin), address.size());
    if (end == begin)
        return std::nullopt;
    const size_t at = address.rfind('@', end - 1);
    if (at == std::string::npos || at < begin)
        return std::nullopt;
    const size_t colon = address.find(':', begin);
    if (colon >= at)
        return std::nullopt;
    return std::make_pair(colon + 1, at);
}

// True when the authority after "scheme://" names no host, as in "http://" or "http://user@:80".
bool hasSchemeButNoHost(const std::string& base) {
    const size_t begin = authorityBegin(base);
    if (begin == 0)
        return false;
    const size_t end = std::min(base.find_first_of("/?#", begin), base.size());
    const size_t at = base.rfind('@', end - 1);
    const size_t host = at != std::string::npos && at >= begin ? at + 1 : begin;
    if (host < end && base[host] == '[')
        return host + 1 < end && base[host + 1] == ']';
    const size_t colon = base.find(':', host);
    return std::min(colon, end) == host;
}

}  // namespace

std::string addressForLog(const std::string& address) {
    const std::optional<std::pair<size_t, size_t>> password = passwordOf(address);
    const size_t shownSize =
        password ? address.size() - (password->second - password->first) + 3 : address.size();

    // The masked address, built only as far as the log line can show it (one byte more, to
    // see where a character ends).
    const size_t budget = std::min(shownSize, kLoggedAddressLimit + 1);
    std::string shown;
    shown.reserve(budget + 32);
    const auto append = [&shown, budget](const char* data, size_t size) {
        shown.append(data, std::min(size, budget - shown.size()));
    };
    if (password) {
        append(address.data(), password->first);
        append("***", 3);
        append(address.data() + password->second, address.size() - password->second);
    } else {
        append(address.data(), address.size());
    }
    if (shownSize <= kLoggedAddressLimit)
        return shown;

    size_t cut = kLoggedAddressLimit;
    for (int back = 0;
         back < 3 && cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80; ++back)
        --cut;
    shown.resize(cut);
    shown += "... (" + std::to_string(address.size()) + " bytes)";
    return shown;
}

std::string baseAddressFaults(const std::string& base) {
    std::string faults;
    const auto add = [&faults](const char* fault) {
        if (!faults.empty())
            faults += "; ";
        faults += fault;
    };
    if (base.find('#') != std::string::npos)
        add("holds '#': the service receives only what comes before it");
    if (base.find('?') != std::string::npos)
        add("holds '?': its query and each report's run into one");
    // The slash of a bare "scheme://" is no path's end.
    if (!base.empty() && base.back() == '/' && base.size() > authorityBegin(base))
        add("ends in '/': report paths read \"//statistics.do\"");
    if (hasSchemeButNoHost(base))
        add("names no host: \"statistics.do\" or nothing is taken for the host");
    return faults;
}

}  // namespace ombrex
