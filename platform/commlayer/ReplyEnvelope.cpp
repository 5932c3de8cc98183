#include "platform/commlayer/ReplyEnvelope.h"

#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include <cjson/cJSON.h>
#include <utf8.h>

#include "Foundation/KeptUntilUnload.h"
#include "platform/commlayer/JsonText.h"

namespace commlayer {
namespace {

// Longer answers go through the tree: the text reader is for the service's usual reply.
constexpr size_t kPlainLimit = 4096;

struct TreeDeleter {
    void operator()(cJSON* tree) const { cJSON_Delete(tree); }
};

bool onlyBlanksFrom(const std::string& body, const char* end) {
    for (size_t at = static_cast<size_t>(end - body.data()); at < body.size(); ++at) {
        if (body[at] != ' ' && body[at] != '\t' && body[at] != '\r' && body[at] != '\n')
            return false;
    }
    return true;
}

// A number's text as the service wrote it, up to 32 bytes and then its length: a body of 64 KiB
// may be one long number.
std::string shownNumber(std::string_view text) {
    constexpr size_t kShown = 32;
    if (text.size() <= kShown)
        return std::string(text);
    return std::string(text.substr(0, kShown)) + "... (" + std::to_string(text.size()) + " bytes)";
}

// Calls visit(node, ordinal) for `node` and every node under it, in the order cJSON built them
// (the document's), until visit returns true; true then. `ordinal` counts the nodes visited.
template <typename Visit>
bool visitTree(cJSON* node, size_t& ordinal, Visit& visit) {
    if (visit(node, ordinal++))
        return true;
    for (cJSON* child = node->child; child != nullptr; child = child->next) {
        if (visitTree(child, ordinal, visit))
            return true;
    }
    return false;
}

// Takes the name off the members whose name held an escaped NUL, which cJSON cut there: such a
// name is none of the record's keys, and a member without a name matches none.
void unnameCutMembers(cJSON* tree, const std::vector<size_t>& cut) {
    if (cut.empty())
        return;
    size_t next = 0;
    auto visit = [&cut, &next](cJSON* node, size_t ordinal) {
        if (ordinal != cut[next])
            return false;
        cJSON_free(node->string);
        node->string = nullptr;
        return ++next == cut.size();
    };
    size_t ordinal = 0;
    visitTree(tree, ordinal, visit);
}

// The number of `target` among the tree's nodes, as isJsonText numbers the body's values.
size_t ordinalOf(cJSON* tree, const cJSON* target) {
    auto visit = [target](const cJSON* node, size_t) { return node == target; };
    size_t ordinal = 0;
    visitTree(tree, ordinal, visit);
    return ordinal - 1;
}

// A cursor over the body for the plain form: no blanks, keys of letters, digits and '_',
// strings of UTF-8 without escapes or control bytes, integers of up to 9 digits.
class PlainText {
  public:
    explicit PlainText(const std::string& text) : p_(text.data()), end_(p_ + text.size()) {}

    bool take(std::string_view expected) {
        if (static_cast<size_t>(end_ - p_) < expected.size() ||
            std::memcmp(p_, expected.data(), expected.size()) != 0)
            return false;
        p_ += expected.size();
        return true;
    }
    bool atEnd() const { return p_ == end_; }
    bool next(char c) const { return p_ != end_ && *p_ == c; }

    bool key(std::string_view& out) {
        const char* const start = p_;
        while (p_ != end_ && ((*p_ >= 'a' && *p_ <= 'z') || (*p_ >= 'A' && *p_ <= 'Z') ||
                              (*p_ >= '0' && *p_ <= '9') || *p_ == '_'))
            ++p_;
        out = std::string_view(start, static_cast<size_t>(p_ - start));
        return !out.empty();
    }
    // After the opening quote: up to the closing one.
    bool string(std::string_view& out) {
        const char* const start = p_;
        bool ascii = true;
        while (p_ != end_ && *p_ != '"') {
            const unsigned char c = static_cast<unsigned char>(*p_);
            if (c < 0x20 || c == '\\')
                return false;
            ascii = ascii && c < 0x80;
            ++p_;
        }
        if (p_ == end_ || (!ascii && !utf8::is_valid(start, p_)))
            return false;
        out = std::string_view(start, static_cast<size_t>(p_ - start));
        ++p_;
        return true;
    }
    bool integer(int32_t& out) {
        const bool negative = take("-");
        if (p_ == end_ || *p_ < '0' || *p_ > '9' || (*p_ == '0' && negative))
            return false;
        int32_t value = 0;
        int digits = 0;
        if (*p_ == '0') {
            ++p_;
            digits = 1;
        } else {
            // Nine digits at most, so the value cannot overflow; a tenth is left to the tree.
            while (p_ != end_ && *p_ >= '0' && *p_ <= '9' && digits < 9) {
                value = value * 10 + (*p_ - '0');
                ++p_;
                ++digits;
            }
        }
        // More digits, a fraction or an exponent: the tree reads those.
        if (digits > 9 ||
            (p_ != end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E' || (*p_ >= '0' && *p_ <= '9'))))
            return false;
        out = negative ? -value : value;
        return true;
    }

  private:
    const char* p_;
    const char* end_;
};

// True when `key` is one of `name` in another case: the tree's lookup ignores case, and the
// text reader leaves such bodies to it.
bool sameLettersOtherCase(std::string_view key, std::string_view name) {
    if (key.size() != name.size() || key == name)
        return false;
    for (size_t i = 0; i < key.size(); ++i) {
        char c = key[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != name[i])
            return false;
    }
    return true;
}

// The keys a usual reply notes, by which of "url" and "outbuf" it holds (1 and 2), and the
// envelope's. A reply that has noted none yet shares them (KeySet::share): reading an answer
// then allocates nothing for its keys.
struct UsualKeys {
    protocol::KeySet::Set reply[4];
    protocol::KeySet::Set envelope;
};

// Kept to the finaliser: answers are still read while static objects are destroyed at exit.
ombrex::detail::KeptUntilUnload<UsualKeys> g_usualKeys;

// Null once the library is finalised.
const UsualKeys* usualKeys() {
    return g_usualKeys.get([] {
        return UsualKeys{
            {{"state"}, {"state", "url"}, {"state", "outbuf"}, {"state", "url", "outbuf"}},
            {"dclogRsp"}};
    });
}

}  // namespace

bool readPlainEnvelope(const std::string& body, protocol::DclogRspData& reply,
                       EnvelopeReading& reading) {
    if (body.size() > kPlainLimit)
        return false;
    PlainText text(body);
    if (!text.take("{\"dclogRsp\":{\""))
        return false;
    bool haveState = false, haveUrl = false, haveOutbuf = false;
    int32_t state = 0;
    std::string_view url, outbuf;
    for (;;) {
        std::string_view key;
        if (!text.key(key) || !text.take("\":"))
            return false;
        constexpr std::string_view kNames[] = {"state", "url", "outbuf", "dclogRsp"};
        for (const std::string_view name : kNames) {
            if (sameLettersOtherCase(key, name))
                return false;
        }
        if (key == "state") {
            if (haveState || !text.integer(state))
                return false;
            haveState = true;
        } else if (key == "url" || key == "outbuf") {
            bool& have = key == "url" ? haveUrl : haveOutbuf;
            std::string_view& value = key == "url" ? url : outbuf;
            if (have || !text.take("\"") || !text.string(value))
                return false;
            have = true;
        } else {
            // A member the record does not hold: a plain string or integer, skipped.
            std::string_view skipped;
            int32_t number = 0;
            if (text.take("\"") ? !text.string(skipped) : !text.integer(number))
                return false;
        }
        if (text.take(",\""))
            continue;
        if (text.take("}}") && text.atEnd())
            break;
        return false;
    }
    if (!haveState)
        return false;
    protocol::DclogRsp& fields = reply.dclogRsp;
    fields.state = state;
    if (haveUrl)
        fields.url.assign(url.data(), url.size());
    if (haveOutbuf)
        fields.outbuf.assign(outbuf.data(), outbuf.size());
    const UsualKeys* const usual = usualKeys();
    if (usual != nullptr && fields.presentKeys.empty()) {
        fields.presentKeys.share(usual->reply[(haveUrl ? 1 : 0) | (haveOutbuf ? 2 : 0)]);
    } else {
        fields.presentKeys.insert("state");
        if (haveUrl)
            fields.presentKeys.insert("url");
        if (haveOutbuf)
            fields.presentKeys.insert("outbuf");
    }
    if (usual != nullptr && reply.presentKeys.empty())
        reply.presentKeys.share(usual->envelope);
    else
        reply.presentKeys.insert("dclogRsp");
    reading.envelope = true;
    reading.accepted = state == 200;
    reading.stateText = std::to_string(state);
    return true;
}

EnvelopeReading readEnvelopeTree(const std::string& body, protocol::DclogRspData& reply) {
    EnvelopeReading reading;
    // cJSON takes more than JSON (other control bytes as blanks, leading zeros, "200.", raw
    // control bytes and broken UTF-8 in strings): the body is checked first.
    JsonTextFacts facts;
    if (!isJsonText(body, &facts))
        return reading;
    const char* end = nullptr;
    const std::unique_ptr<cJSON, TreeDeleter> tree(
        cJSON_ParseWithLengthOpts(body.data(), body.size(), &end, false));
    if (tree)
        unnameCutMembers(tree.get(), facts.namesWithNul);
    const cJSON* envelope =
        cJSON_IsObject(tree.get()) ? cJSON_GetObjectItem(tree.get(), "dclogRsp") : nullptr;
    if (!cJSON_IsObject(envelope) || !onlyBlanksFrom(body, end))
        return reading;
    reply.fromJSON(tree.get());
    const cJSON* state = cJSON_GetObjectItem(envelope, "state");
    reading.envelope = true;
    if (!state) {
        reading.stateText = "missing";
    } else if (!cJSON_IsNumber(state)) {
        reading.stateText = "not a number";
    } else {
        // Judged by the number as written: a double would read 200.00000000000000001 as 200.
        const std::string_view written = jsonValueText(body, ordinalOf(tree.get(), state));
        reading.stateText = shownNumber(written);
        reading.accepted = isExactly200(written);
    }
    return reading;
}

EnvelopeReading readEnvelope(const std::string& body, protocol::DclogRspData& reply) {
    EnvelopeReading reading;
    if (readPlainEnvelope(body, reply, reading))
        return reading;
    return readEnvelopeTree(body, reply);
}

}  // namespace commlayer
