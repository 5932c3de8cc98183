#pragma once

#include <string>

#include "Records/DclogRsp.h"

namespace commlayer {

// What reading the body of an HTTP 200 answer found.
struct EnvelopeReading {
    bool envelope = false;  // the whole body is one JSON text (isJsonText) and a reply envelope
    bool accepted = false;  // ... and its "state" is the number 200, exactly as written
    // "state" as the service wrote it (cut at 32 bytes, then "... (N bytes)"), "missing" or
    // "not a number".
    std::string stateText;
};

// Reads `body` as a reply envelope into `reply` (as DclogRspData::fromJSON reads its tree,
// presentKeys included) and says what it found. Small answers of the usual plain form are
// read straight from the text; any other body through a cJSON tree.
EnvelopeReading readEnvelope(const std::string& body, protocol::DclogRspData& reply);

// The two readers on their own, for tests: the text reader gives false, touching nothing,
// for a body outside the plain form it knows; the tree reader reads any body.
bool readPlainEnvelope(const std::string& body, protocol::DclogRspData& reply,
                       EnvelopeReading& reading);
EnvelopeReading readEnvelopeTree(const std::string& body, protocol::DclogRspData& reply);

}  // namespace commlayer
