#include "utils/registrykey.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/systemenv.h"

namespace OrvoUtils {

namespace reg = platform::reg;

ErrorRef& RegistryKey::open(ErrorRef& out, const RegistryKey& base, const char* subKeyPath, int flags) {
    static const char function[] = "OrvoUtils::RegistryKey::open";
    if (!subKeyPath || !*subKeyPath)
        return makeError(out, function, -1, "Can not key with empty sub key path");
    if (base.openFlags == 0 && base.predefined == 0)
        return makeError(out, function, -2,
                         "Can not open a key with invalid base key (not opened or is not predefined)");
    close();
    // This program sees the 64-bit view with and without Flag64BitView.
    reg::Key opened;
    if (int rc = reg::openKey(base.key, subKeyPath, reg::View::Native, &opened))
        return makeError(out, function, rc, "Failed to open registry sub key: %s", subKeyPath);
    key = opened;
    predefined = 0;
    openFlags = flags;
    out.release();
    return out;
}

void RegistryKey::close() {
    if (openFlags == 0)
        return;
    key = reg::Key();
    openFlags = 0;
}

ErrorRef& readRegistryValue(ErrorRef& out, const RegistryKey& key, const char* name, RegistryValue& value) {
    static const char function[] = "OrvoUtils::readRegistryValue";
    if ((key.getOpenFlags() & RegistryKey::FlagRead) == 0)
        return makeError(out, function, -1, "Invalid registry key");
    reg::Value stored;
    if (int rc = reg::getValue(key.getKey(), name, &stored))
        return makeError(out, function, rc, "Error in registry query (%s)", name ? name : "");
    if (stored.data.size() > 0x7fffffff)
        return makeError(out, function, reg::errMoreData, "Error in registry query (%s)", name ? name : "");
    int size = static_cast<int>(stored.data.size());
    if (stored.type == reg::TypeDword || stored.type == reg::TypeQword) {
        // The number holds 8 bytes; data that claims more is not copied and
        // the getters refuse it.
        value.number = 0;
        if (size <= 8)
            for (int i = size; i-- > 0;)
                value.number = (value.number << 8) | static_cast<unsigned char>(stored.data[static_cast<size_t>(i)]);
    } else {
        value.release();
        // One byte more than the data, so that an empty text still has a block.
        value.data = static_cast<unsigned char*>(std::calloc(static_cast<size_t>(size) + 1, 1));
        if (!value.data)
            return makeError(out, function, -1, "Out of memory reading %s", name ? name : "");
        std::memcpy(value.data, stored.data.data(), stored.data.size());
    }
    value.type = static_cast<int>(stored.type);
    value.size = size;
    out.release();
    return out;
}

int RegistryValue::getDword(int32_t* out) const {
    if (type != reg::TypeDword || size > 4)
        return WrongType;
    *out = static_cast<int32_t>(static_cast<uint32_t>(number));
    return Ok;
}

int RegistryValue::getQword(int64_t* out) const {
    if (!((type == reg::TypeDword && size <= 4) || (type == reg::TypeQword && size <= 8)))
        return WrongType;
    *out = static_cast<int64_t>(number);
    return Ok;
}

int RegistryValue::getString(CharString* out) const {
    if (type != reg::TypeString && type != reg::TypeExpandString)
        return WrongType;
    if (!data)
        return NoData;
    // The text ends at its first terminator or at the end of the data.
    std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), static_cast<size_t>(size)));
    if (type == reg::TypeExpandString)
        text = platform::expandEnvironmentStrings(text.c_str());
    out->assign(text.c_str());
    return Ok;
}

int RegistryValue::getMultiString(PArray<CharString>* out) const {
    if (type != reg::TypeMultiString)
        return WrongType;
    if (!data)
        return NoData;
    const char* p = reinterpret_cast<const char*>(data);
    const char* end = p + size;
    while (p < end) {
        size_t n = strnlen(p, static_cast<size_t>(end - p));
        if (n == 0)
            break;
        out->Add(CharString(p, static_cast<int>(n)));
        p += n + 1;
    }
    return Ok;
}

int RegistryValue::getBinary(unsigned char** block, int* blockSize) const {
    if (type != reg::TypeBinary)
        return WrongType;
    if (!data)
        return NoData;
    unsigned char* copy = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(size) + 1));
    if (!copy)
        return NoData;
    std::memcpy(copy, data, static_cast<size_t>(size));
    std::free(*block);
    *block = copy;
    *blockSize = size;
    return Ok;
}

void RegistryValue::release() {
    std::free(data);
    data = nullptr;
}

}  // namespace OrvoUtils
