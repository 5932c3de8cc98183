#pragma once

#include <cstdint>

#include <ombrex/Foundation/Export.h>
#include <ombrex/Records/KeyList.h>
#include <ombrex/Records/KeySet.h>

struct cJSON;

namespace protocol {

/// A record with a JSON object form. fromJSON fills fields from a tree (null: no change) and
/// notes each key it found in presentKeys; toJSON builds a new tree that the caller frees with
/// cJSON_Delete (null when the object cannot be allocated). Not thread-safe: one record, one
/// thread at a time.
class OMBREX_API IJSONStruct {
  public:
    virtual void fromJSON(const cJSON* tree) = 0;
    virtual cJSON* toJSON() const = 0;

    /// The keys fromJSON found; a record read from no tree holds no set.
    KeySet presentKeys;

  protected:
    IJSONStruct() = default;
    IJSONStruct(const IJSONStruct&) = default;
    IJSONStruct& operator=(const IJSONStruct&) = default;
    ~IJSONStruct() = default;
};

/// Which keys toJSON leaves out: mode 0 leaves out the listed keys, mode 1 writes only them,
/// any other mode writes every key.
class OMBREX_API SerializationIgnoreItemFeatures {
  public:
    /// True when toJSON must leave `key` out. A null or empty key is never ignored.
    bool isIgnored(const char* key) const;

    int32_t ignoreMode = 0;
    /// The keys ignoreMode applies to; a record that never had any holds no list.
    KeyList ignoreItems;
};

/// A record that the statistics service receives.
class OMBREX_API IInboundData : public IJSONStruct, public virtual SerializationIgnoreItemFeatures {
  public:
    virtual const char* recordName() const = 0;
    virtual ~IInboundData();
    /// Answers true whatever it is given; no record narrows it.
    virtual bool isValid(const void* context) const;
};

/// A record that the statistics service sends back.
class OMBREX_API IReturnData : public IJSONStruct, public virtual SerializationIgnoreItemFeatures {
  public:
    virtual ~IReturnData();
};

}  // namespace protocol
