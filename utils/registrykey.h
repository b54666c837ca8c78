// Holders over the registry: a key that closes only what it opened, and a
// typed value read from a key.
#pragma once

#include <cstdint>

#include "foundation/charstring.h"
#include "foundation/containers.h"
#include "platform/registry.h"
#include "utils/error.h"

namespace OrvoUtils {

class RegistryKey {
public:
    // Flags of open.
    enum : int { FlagRead = 1, FlagWrite = 2, Flag64BitView = 4 };

    RegistryKey() = default;
    // Wraps a key opened elsewhere, such as a hive's root; never closes it.
    explicit RegistryKey(const platform::reg::Key& handle) : predefined(1), key(handle) {}
    ~RegistryKey() { close(); }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    // Opens subKeyPath under base with the access of flags, closing the key
    // this holder opened before.
    ErrorRef& open(ErrorRef& out, const RegistryKey& base, const char* subKeyPath, int flags);
    void close();
    int getOpenFlags() const { return openFlags; }
    const platform::reg::Key& getKey() const { return key; }

private:
    int predefined = 0;
    int openFlags = 0;
    platform::reg::Key key;
};

class RegistryValue {
public:
    RegistryValue() = default;
    ~RegistryValue() { release(); }
    RegistryValue(const RegistryValue&) = delete;
    RegistryValue& operator=(const RegistryValue&) = delete;

    // Getter results.
    enum : int { Ok = 0, WrongType = 1, NoData = 2, ExpansionFailed = 3 };

    int getType() const { return type; }
    // In bytes, as the Windows API reports it (string types in UTF-16).
    int getSize() const { return size; }
    int getDword(int32_t* out) const;
    // A dword widens without sign.
    int getQword(int64_t* out) const;
    // Expandable strings come back with their %NAME% references expanded.
    int getString(CharString* out) const;
    // Appends each text up to the empty one that ends the list.
    int getMultiString(PArray<CharString>* out) const;
    // *block (freed with std::free, as is the block it replaces) receives a
    // copy of the data.
    int getBinary(unsigned char** block, int* blockSize) const;
    void release();

private:
    friend ErrorRef& readRegistryValue(ErrorRef& out, const RegistryKey& key, const char* name, RegistryValue& value);

    int type = 0;
    int size = 0;
    uint64_t number = 0;        // dword and qword data
    unsigned char* data = nullptr;  // every other type's data, strings in UTF-16
};

ErrorRef& readRegistryValue(ErrorRef& out, const RegistryKey& key, const char* name, RegistryValue& value);

// A value's type and data as the Windows API answers a query: the string
// types in UTF-16 (little-endian) with their terminator, so that an empty
// string is 2 bytes, every other type as stored. A null buffer asks for the
// type and size only and succeeds; a buffer smaller than the size receives
// nothing and gives platform::reg::errMoreData. *type and *size may be null.
// Other results as platform::reg::getValue's.
int queryRegistryValue(const platform::reg::Key& key, const char* name, uint32_t* type, void* buffer, size_t capacity,
                       size_t* size);

}  // namespace OrvoUtils
