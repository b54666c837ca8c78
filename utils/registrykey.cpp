/*
 * Presents platform::reg values as the Windows API would, with string types re-encoded as
 * little-endian UTF-16 with terminators. readRegistryValue queries a key opened with FlagRead
 * twice: once for the type and size, once for the data. It fills a RegistryValue whose getters
 * decode by type. Numbers live in a uint64_t and other data in a calloc'd block. RegistryKey
 * resets only keys it opened itself.
 */
#include "utils/registrykey.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/systemenv.h"
#include "utils/textconv.h"

namespace OrvoUtils {

namespace reg = platform::reg;

namespace {

bool isStringType(uint32_t type) {
    return type == reg::TypeString || type == reg::TypeExpandString || type == reg::TypeMultiString;
}

// Stored string data (UTF-8, NUL between texts) in the Windows API's form:
// UTF-16 little-endian, each NUL kept, and one terminator added.
std::string windowsData(uint32_t type, const std::string& data) {
    if (!isStringType(type))
        return data;
    std::u16string units;
    // Each NUL-separated piece becomes its units plus one zero unit. Stored "a\0b\0" yields a, 0,
    // b, 0, 0, and an empty string yields one zero unit, 2 bytes.
    size_t start = 0;
    for (;;) {
        size_t end = data.find('\0', start);
        std::string piece = data.substr(start, end == std::string::npos ? std::string::npos : end - start);
        int need = utf8ToWide(piece.c_str(), nullptr, 0);
        // A surrogate pair is stored only with a unit to spare behind it.
        std::u16string wide(static_cast<size_t>(need) + 2, u'\0');
        utf8ToWideZ(piece.c_str(), &wide[0], need + 2);
        wide.resize(static_cast<size_t>(need));
        units += wide;
        units += u'\0';
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    std::string bytes(units.size() * 2, '\0');
    // Low byte first on any host: 'A' (0x0041) becomes 41 00.
    for (size_t i = 0; i < units.size(); ++i) {
        bytes[2 * i] = static_cast<char>(units[i] & 0xff);
        bytes[2 * i + 1] = static_cast<char>(units[i] >> 8);
    }
    return bytes;
}

// The UTF-16 text at units[0..count), up to its first terminator, in UTF-8.
std::string textOf(const unsigned char* bytes, size_t count) {
    std::u16string wide;
    // Stops at the first zero unit or after count units, whichever comes first.
    for (size_t i = 0; i < count; ++i) {
        char16_t u = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        if (u == 0)
            break;
        wide += u;
    }
    int need = wideToUtf8(wide.c_str(), nullptr, 0);
    std::string text(static_cast<size_t>(need) + 1, '\0');
    wideToUtf8Z(wide.c_str(), &text[0], need + 1);
    text.resize(static_cast<size_t>(need));
    return text;
}

}  // namespace

int queryRegistryValue(const reg::Key& key, const char* name, uint32_t* type, void* buffer, size_t capacity,
                       size_t* size) {
    reg::Value value;
    if (int rc = reg::getValue(key, name, &value))
        return rc;
    std::string data = windowsData(value.type, value.data);
    // Set before the buffer checks, so size queries and too-small buffers both learn the size
    // needed.
    if (type)
        *type = value.type;
    if (size)
        *size = data.size();
    if (!buffer)
        return 0;
    if (data.size() > capacity)
        return reg::errMoreData;
    if (!data.empty())
        std::memcpy(buffer, data.data(), data.size());
    return 0;
}

ErrorRef& RegistryKey::open(ErrorRef& out, const RegistryKey& base, const char* subKeyPath, int flags) {
    static const char function[] = "OrvoUtils::RegistryKey::open";
    if (!subKeyPath || !*subKeyPath)
        return makeError(out, function, -1, "Can not key with empty sub key path");
    if (base.openFlags == 0 && base.predefined == 0)
        return makeError(out, function, -2,
                         "Can not open a key with invalid base key (not opened or is not predefined)");
    // Closing first means a failed open leaves the holder closed, not holding its old key.
    close();
    // This program sees the 64-bit view with and without Flag64BitView.
    reg::Key opened;
    if (int rc = reg::openKey(base.key, subKeyPath, reg::View::Native, &opened))
        return makeError(out, function, rc, "Failed to open registry sub key: %s", subKeyPath);
    // The holder takes the key only on success; with nonzero flags, close will later drop it.
    key = opened;
    predefined = 0;
    openFlags = flags;
    out.release();
    return out;
}

void RegistryKey::close() {
    // A holder without open flags, such as one wrapping a predefined key, keeps its key.
    if (openFlags == 0)
        return;
    key = reg::Key();
    openFlags = 0;
}

ErrorRef& readRegistryValue(ErrorRef& out, const RegistryKey& key, const char* name, RegistryValue& value) {
    static const char function[] = "OrvoUtils::readRegistryValue";
    // Wrapped predefined keys carry no flags, so they are refused here.
    if ((key.getOpenFlags() & RegistryKey::FlagRead) == 0)
        return makeError(out, function, -1, "Invalid registry key");
    uint32_t type = 0;
    size_t reported = 0;
    // No buffer here: only the type and the converted size that sizes the second read.
    if (int rc = queryRegistryValue(key.getKey(), name, &type, nullptr, 0, &reported))
        return makeError(out, function, rc, "Error in registry query (%s)", name ? name : "");
    // Sizes beyond int range are refused because size is stored as int.
    if (reported > 0x7fffffff)
        return makeError(out, function, reg::errMoreData, "Error in registry query (%s)", name ? name : "");
    int size = static_cast<int>(reported);
    // The second read's result is ignored: a value that changed since the
    // size query leaves what this read wrote, or nothing.
    if (type == reg::TypeDword || type == reg::TypeQword) {
        // The number holds 8 bytes; data that claims more is not read and
        // the getters refuse it.
        unsigned char bytes[8] = {0};
        value.number = 0;
        // Bytes combine from the last down, little-endian: a dword stored 78 56 34 12 gives
        // 0x12345678, and size 0 leaves 0.
        if (size <= 8 && queryRegistryValue(key.getKey(), name, nullptr, bytes, sizeof bytes, nullptr) == 0)
            for (int i = size; i-- > 0;)
                value.number = (value.number << 8) | bytes[i];
    } else {
        value.release();
        // Zero-filled and one unit longer, so that a text always ends.
        value.data = static_cast<unsigned char*>(std::calloc(static_cast<size_t>(size) + 2, 1));
        if (!value.data)
            return makeError(out, function, -1, "Out of memory reading %s", name ? name : "");
        // Capacity is size, not size + 2, so the two extra zero bytes stay a terminator.
        queryRegistryValue(key.getKey(), name, nullptr, value.data, static_cast<size_t>(size), nullptr);
    }
    value.type = static_cast<int>(type);
    // The reported size is kept even when the number branch read nothing, so the getters can
    // refuse it.
    value.size = size;
    out.release();
    return out;
}

int RegistryValue::getDword(int32_t* out) const {
    // The low 32 bits are reinterpreted as signed: 0xFFFFFFFF gives -1, where getQword gives
    // 4294967295.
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
    std::string text = textOf(data, static_cast<size_t>(size) / 2);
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
    // An empty text ends the list, so "a\0b\0\0" appends a and b; a last text without a zero ends
    // with the data.
    size_t units = static_cast<size_t>(size) / 2;
    for (size_t at = 0; at < units;) {
        size_t end = at;
        while (end < units && (data[2 * end] | data[2 * end + 1]) != 0)
            ++end;
        if (end == at)
            break;
        std::string text = textOf(data + 2 * at, end - at);
        out->Add(CharString(text.c_str(), static_cast<int>(text.size())));
        at = end + 1;
    }
    return Ok;
}

int RegistryValue::getBinary(unsigned char** block, int* blockSize) const {
    if (type != reg::TypeBinary)
        return WrongType;
    if (!data)
        return NoData;
    // The extra byte keeps the allocation nonzero for empty data. *block is freed only once the
    // copy exists, so a failure leaves it untouched.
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
    // Nulling data keeps the destructor or a later release from freeing it twice.
    std::free(data);
    data = nullptr;
}

}  // namespace OrvoUtils
