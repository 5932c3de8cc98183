#include "ReportManager/AddressText.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "Records/QueryEncoding.h"

namespace ombrex::detail {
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

// The user information of an address as log lines see it: [begin, end), `end` at its '@'.
struct UserInformation {
    size_t begin;
    size_t end;
};

bool isBlankOrControl(char c) {
    return static_cast<unsigned char>(c) <= 0x20 || c == '\x7F';
}

// The authority begins after the scheme's ':' and all the slashes that follow it (libcurl
// takes one to three) when the first '/' follows a ':' with no '@' before it, else at the first
// byte that is not a blank or control byte: whatever text the address starts in. It ends at
// the next '/' (libcurl ends it at '?' or '#' too), and the user information at its last '@':
// a raw '@', ':', '?' or '#' in it is still covered whole, whichever way it is read.
std::optional<UserInformation> userInformationOf(std::string_view address) {
    size_t start = 0;
    while (start < address.size() && isBlankOrControl(address[start]))
        ++start;
    size_t begin = start;
    const size_t slash = address.find('/', start);
    if (slash != std::string_view::npos && slash > start && address[slash - 1] == ':' &&
        address.substr(start, slash - start).find('@') == std::string_view::npos) {
        begin = std::min(address.find_first_not_of('/', slash), address.size());
    }
    const size_t end = std::min(address.find('/', begin), address.size());
    const size_t at = address.substr(begin, end - begin).rfind('@');
    if (at == std::string_view::npos)
        return std::nullopt;
    return UserInformation{begin, begin + at};
}

// `text` with each "%XX" decoded, as libcurl decodes a user and a password before sending them.
std::string percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned byte = 0;
        const char* const digits = text.data() + i + 1;
        if (text[i] == '%' && i + 2 < text.size() &&
            std::from_chars(digits, digits + 2, byte, 16).ptr == digits + 2) {
            out += static_cast<char>(byte);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The texts of a user information that no line may show: its user (or token) and its
// password, each as written and percent-decoded, and each of those as a record's value
// carries it (query-encoded).
std::vector<std::string> secretsOf(std::string_view information) {
    std::vector<std::string> secrets;
    const auto add = [&secrets](const std::string& text) {
        if (text.empty() || std::find(secrets.begin(), secrets.end(), text) != secrets.end())
            return;
        secrets.push_back(text);
        std::string encoded;
        protocol::detail::appendQueryEncoded(encoded, text);
        if (encoded != text)
            secrets.push_back(std::move(encoded));
    };
    const size_t colon = information.find(':');
    for (const std::string_view part :
         {information.substr(0, colon),
          colon == std::string_view::npos ? std::string_view() : information.substr(colon + 1)}) {
        add(std::string(part));
        add(percentDecoded(part));
    }
    return secrets;
}

// Appends text to `out` with each run of occurrences of the secrets (overlapping ones taken
// together) written as "***", until `out` holds `limit` bytes. Only as much of the text is
// searched as can still reach `out`.
class MaskedText {
  public:
    MaskedText(std::string& out, size_t limit, std::vector<std::string> secrets)
        : out_(out), limit_(limit), secrets_(std::move(secrets)) {
        for (const std::string& secret : secrets_)
            longest_ = std::max(longest_, secret.size());
    }

    void appendMark() { appendPlain("***"); }

    void append(std::string_view text) {
        // For each secret, its first occurrence at or after the last search's start, or npos
        // for none before that search's reach.
        std::vector<size_t> next(secrets_.size(), std::string_view::npos);
        std::vector<size_t> searchedTo(secrets_.size(), 0);
        size_t at = 0;
        while (out_.size() < limit_) {
            const size_t reach = reachFrom(at, text.size());
            size_t first = std::string_view::npos;
            for (size_t i = 0; i < secrets_.size(); ++i) {
                if (next[i] < at || (next[i] == std::string_view::npos && searchedTo[i] < reach)) {
                    next[i] = text.substr(0, reach).find(secrets_[i], at);
                    searchedTo[i] = reach;
                }
                first = std::min(first, next[i]);
            }
            if (first == std::string_view::npos) {
                appendPlain(text.substr(at));
                return;
            }
            appendPlain(text.substr(at, first - at));
            appendMark();
            at = runEnd(text, first);
        }
    }

  private:
    // Where the text that can still reach `out` from `at` ends: an occurrence gives at least
    // a third of its length in "***", and one that starts before that point is found whole.
    size_t reachFrom(size_t at, size_t size) const {
        const uint64_t room = limit_ - out_.size();
        const uint64_t factor = 1 + longest_ / 3;
        if (room > (UINT64_MAX - at - longest_) / factor)
            return size;
        return static_cast<size_t>(std::min<uint64_t>(size, at + room * factor + longest_));
    }

    // The end of the run of occurrences that starts at `first`: each occurrence that starts
    // inside the run extends it, so that no part of one is shown.
    size_t runEnd(std::string_view text, size_t first) const {
        std::vector<size_t> from(secrets_.size(), first);
        size_t end = first;
        for (bool grew = true; grew;) {
            grew = false;
            for (size_t i = 0; i < secrets_.size(); ++i) {
                const size_t length = secrets_[i].size();
                for (;;) {
                    const size_t startsBefore = std::max(end, first + 1);
                    const size_t found =
                        text.substr(0, std::min(text.size(), startsBefore - 1 + length))
                            .find(secrets_[i], from[i]);
                    if (found == std::string_view::npos)
                        break;
                    from[i] = found + 1;
                    if (found + length > end) {
                        end = found + length;
                        grew = true;
                    }
                }
            }
        }
        return end;
    }

    void appendPlain(std::string_view text) {
        out_.append(text.data(), std::min(text.size(), limit_ - out_.size()));
    }

    std::string& out_;
    const size_t limit_;
    const std::vector<std::string> secrets_;
    size_t longest_ = 0;
};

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
    const std::optional<UserInformation> information = userInformationOf(address);
    // The masked address, built only as far as the log line can show it (one byte more, to see
    // where a character ends).
    const size_t budget = kLoggedAddressLimit + 1;
    std::string shown;
    shown.reserve(std::min(address.size(), budget) + 32);
    if (!information) {
        shown.append(address, 0, std::min(address.size(), budget));
    } else {
        const std::string_view text(address);
        MaskedText masked(
            shown, budget,
            secretsOf(text.substr(information->begin, information->end - information->begin)));
        masked.append(text.substr(0, information->begin));
        masked.appendMark();
        masked.append(text.substr(information->end));
    }
    if (shown.size() <= kLoggedAddressLimit)
        return shown;

    size_t cut = kLoggedAddressLimit;
    for (int back = 0;
         back < 3 && cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80; ++back)
        --cut;
    shown.resize(cut);
    shown += "... (" + std::to_string(address.size()) + " bytes)";
    return shown;
}

std::string credentialsMaskedIn(std::string text, const std::string& address, size_t from) {
    const std::optional<UserInformation> information = userInformationOf(address);
    if (!information || from >= text.size())
        return text;
    std::string masked(text, 0, from);
    MaskedText(masked, std::string::npos,
               secretsOf(std::string_view(address).substr(information->begin,
                                                          information->end - information->begin)))
        .append(std::string_view(text).substr(from));
    return masked;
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

}  // namespace ombrex::detail
