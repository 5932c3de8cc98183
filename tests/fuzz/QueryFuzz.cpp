// Records with arbitrary field bytes in their query form, joined as a report joins them and made
// a request target as the transport makes it, then decoded as the collector decodes a request:
// exactly the host's and the record's keys come back, in order, each with its field's bytes.
//
// Input: one byte picks the record (master, sub or host only); then, for the host's fields and
// then the record's, in query order, a text field takes a length byte and that many bytes and
// an integer field takes four bytes (little-endian). Missing bytes leave fields empty or 0.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <ombrex/Records/SystemInfo.h>
#include <ombrex/Records/VideoPreviewMaster.h>
#include <ombrex/Records/VideoPreviewSub.h>
#include "platform/http/RequestTarget.h"
#include "tools/collector/QueryParams.h"

namespace {

// One query parameter of a record: its key and the member behind it.
struct Field {
    const char* key;
    std::string* text;
    int32_t* integer;
};

Field text(const char* key, std::string& member) {
    return {key, &member, nullptr};
}
Field integer(const char* key, int32_t& member) {
    return {key, nullptr, &member};
}

std::vector<Field> fieldsOf(protocol::SystemInfo& r) {
    return {text("systemName", r.systemName), text("cpuId", r.cpuId)};
}

std::vector<Field> fieldsOf(protocol::VideoPreviewMaster& r) {
    return {integer("clientType", r.clientType),
            text("display_t", r.display_t),
            text("stop_t", r.stop_t),
            text("data_t", r.data_t),
            text("clnver", r.clnver),
            text("start_t", r.start_t),
            integer("cn", r.cn),
            text("sn", r.sn),
            integer("r", r.r),
            integer("v1", r.v1),
            text("pw", r.pw),
            integer("via", r.via),
            text("uuid", r.uuid),
            integer("repr", r.repr),
            integer("playtype", r.playtype)};
}

std::vector<Field> fieldsOf(protocol::VideoPreviewSub& r) {
    return {integer("clientType", r.clientType),
            text("clnver", r.clnver),
            text("uuid", r.uuid),
            text("sdkuuid", r.sdkuuid),
            integer("seq", r.seq),
            text("sbt", r.sbt),
            integer("via", r.via),
            text("sst", r.sst),
            text("flow", r.flow)};
}

class Input {
  public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::string bytes(size_t count) {
        const size_t n = count < size_ - pos_ ? count : size_ - pos_;
        std::string out(reinterpret_cast<const char*>(data_ + pos_), n);
        pos_ += n;
        return out;
    }
    int32_t int32() {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value |= static_cast<uint32_t>(byte()) << (8 * i);
        return static_cast<int32_t>(value);
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

using Params = std::vector<std::pair<std::string, std::string>>;

// Fills the fields from the input and appends what each must decode back to.
void fill(const std::vector<Field>& fields, Input& input, Params& expected) {
    for (const Field& field : fields) {
        if (field.text != nullptr) {
            *field.text = input.bytes(input.byte());
            expected.emplace_back(field.key, *field.text);
        } else {
            *field.integer = input.int32();
            expected.emplace_back(field.key, std::to_string(*field.integer));
        }
    }
}

[[noreturn]] void fail(const char* what, const std::string& target) {
    std::fprintf(stderr, "query round trip: %s\ntarget: %s\n", what, target.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input input(data, size);
    const uint8_t kind = input.byte() % 3;

    Params expected;
    protocol::SystemInfo host;
    fill(fieldsOf(host), input, expected);
    std::string query = host.toQueryString();

    protocol::VideoPreviewMaster master;
    protocol::VideoPreviewSub sub;
    if (kind == 0) {
        fill(fieldsOf(master), input, expected);
        query += '&' + master.toQueryString();
    } else if (kind == 1) {
        fill(fieldsOf(sub), input, expected);
        query += '&' + sub.toQueryString();
    }

    const std::string target = ombrex::http::encodeRequestTarget("/statistics.do?" + query);
    if (target.find_first_of(std::string(" #\r\n\0", 5)) != std::string::npos)
        fail("a byte that ends or breaks a request target is left as it is", target);
    const size_t question = target.find('?');
    if (target.compare(0, question, "/statistics.do") != 0)
        fail("the path changed", target);

    const Params decoded = ombrex::collector::decodeQuery(target.substr(question + 1));
    if (decoded.size() != expected.size())
        fail("parameters added or lost", target);
    for (size_t i = 0; i < expected.size(); ++i) {
        if (decoded[i].first != expected[i].first)
            fail("a key changed or moved", target);
        if (decoded[i].second != expected[i].second)
            fail("a value did not come back exactly", target);
    }
    return 0;
}
