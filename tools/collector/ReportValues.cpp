/*
 * Reads field text as decimal integers through one strict parser; the two public functions differ
 * only in whether a leading "-" is accepted.
 */
#include "tools/collector/ReportValues.h"

namespace ombrex::collector {

const char* const kMasterTable = "6917_video_preview_master";
const char* const kSubTable = "6917_video_preview_sub";

namespace {

std::optional<int64_t> digitsValue(const std::string* text, bool signAllowed) {
    if (text == nullptr || text->empty()) {
        return std::nullopt;
    }
    size_t i = 0;
    const bool negative = signAllowed && (*text)[0] == '-';
    if (negative) {
        i = 1;
    }
    const size_t digits = text->size() - i;
    // A lone "-" leaves no digits and is refused. Eighteen digits reach at most
    // 999999999999999999, which fits int64_t, so the loop needs no overflow check.
    if (digits == 0 || digits > 18) {
        return std::nullopt;
    }
    int64_t value = 0;
    for (; i < text->size(); ++i) {
        const char c = (*text)[i];
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

}  // namespace

std::optional<int64_t> timeValue(const std::string* text) {
    return digitsValue(text, false);
}

std::optional<int64_t> integerValue(const std::string* text) {
    return digitsValue(text, true);
}

}  // namespace ombrex::collector
