// Lists and extracts the files of a payload the way the installer loads it.
//
//   paydump [-extract=FOLDER]                          its own payload
//   paydump -bin=FILE [-binaryOffset=N] [-extract=FOLDER]
//   paydump -help
//
// Without -bin it reads the payload that packing appended to this program:
// the offset from its payload offset slot, after checking the integrity
// record of its own file. With -bin and no -binaryOffset, FILE is either a
// payload (it begins with the payload's magic numbers) or a packed program,
// whose payload is found through its slot and whose integrity record is
// checked, as the program itself does. It prints "solid" or "nonsolid", the
// column headings and then one line per file header:
//   alias <TAB> name <TAB> size <TAB> stored <TAB> flags <TAB> md5
// With -extract each file named by an FN element of the payload's
// description is written to FOLDER/<the FN text>, as it lay in the packed
// folder (the payload itself keeps only aliases, which have no separators),
// and every other alias to FOLDER/alias (an empty file for a file without
// data). Nothing is written outside FOLDER: no ".." or absolute name is
// followed, nor a link found in a sub-folder. Exit status: 0, 1 for a payload
// that cannot be used (the loader's code is printed), 2 for bad options (and
// for this program without -bin when it carries no payload), 3 for a file
// that could not be extracted.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "foundation/pstream.h"
#include "foundation/pxml.h"

#include "installer/engine/littleendian.h"
#include "installer/engine/payload.h"
#include "installer/engine/payloadslot.h"
#include "platform/files.h"
#include "platform/system.h"
#include "platform/systemroot.h"
#include "utils/integrity.h"
#include "utils/numbertext.h"

namespace {

std::string hex(const uint8_t* bytes, int n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < n; ++i) {
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

// Where the description's file sets put a packed file: the FN text is the
// file's path in the packed folder, and an alias only names it.
struct PackedPath {
    std::string path;   // '/'-separated, relative to the packed folder
    std::string alias;  // the alias the installer extracts it by
};

// The paths that the payload's own description gives its files; false, with
// the parser's reason, when it has none or it does not parse.
bool describedPaths(Payload& p, std::vector<PackedPath>* out, std::string* why) {
    int64_t size = 0;
    OrvoUtils::ByteBuffer bytes;
    if (p.findPayloadFile("install.xml", &size, &bytes, nullptr) != 0) {
        *why = "the payload holds no install.xml";
        return false;
    }
    PXML doc;
    PBufStream stream;
    OrvoUtils::ErrorRef error;
    stream.SetBuffer(error, bytes.data, size);
    if (!error.isError())
        doc.ParseStreamStrict(error, &stream, PXML::AllChecks);
    if (error.isError()) {
        OrvoUtils::CharString text = OrvoUtils::errorText(error);
        *why = std::string("its install.xml does not parse: ") + (text.c_str() ? text.c_str() : "unknown error");
        return false;
    }
    for (int i = 0; i < doc.Count(); ++i) {
        const PXMLNode* node = doc.GetNode(i);
        if (std::strcmp(node->name, "FN") != 0 || node->parent < 0 ||
            std::strcmp(doc.GetNode(node->parent)->name, "FileSet") != 0 || !node->text || !*node->text)
            continue;
        const char* alias = doc.GetAttribute(i, "Alias");
        std::string path = node->text;
        std::replace(path.begin(), path.end(), '\\', '/');
        out->push_back({path, alias && *alias ? alias : derivedAlias(node->text)});
    }
    return true;
}

// Writes one file below folder; false after a message.
bool writeBelow(const std::string& folder, const std::string& relative, const OrvoUtils::ByteBuffer& content,
                int64_t size) {
    int err = platform::writeFileBelow(folder.c_str(), relative.c_str(), content.data, size_t(size));
    if (err == 0)
        return true;
    if (err == platform::errInvalid)
        std::fprintf(stderr, "paydump: %s leads outside %s; not extracted\n", relative.c_str(), folder.c_str());
    else
        std::fprintf(stderr, "paydump: cannot write %s/%s: %s\n", folder.c_str(), relative.c_str(),
                     platform::errorMessage(err).c_str());
    return false;
}

// Extracts every file to the path its description gives it, so that the
// packed folder comes back with its sub-folders; a file the description does
// not name is written under its alias.
int extractAll(Payload& p, const std::string& folder) {
    if (!platform::fileInfo(folder.c_str()).isFolder)
        if (int rc = platform::makeFolder(folder.c_str())) {
            std::fprintf(stderr, "paydump: cannot make %s: %s\n", folder.c_str(), platform::errorMessage(rc).c_str());
            return 3;
        }
    std::vector<PackedPath> paths;
    std::string why;
    if (!describedPaths(p, &paths, &why))
        std::fprintf(stderr, "paydump: %s; every file is written under its alias\n", why.c_str());
    int status = 0;
    // Aliases whose file went to a described path; a path named twice is
    // written once.
    std::set<std::string> placed, written;
    auto extract = [&](const std::string& alias, const std::string& relative) {
        int64_t size = 0;
        OrvoUtils::ByteBuffer content;
        int rc = p.findPayloadFile(alias.c_str(), &size, &content, nullptr);
        if (rc != 0 && rc != -2) {
            std::fprintf(stderr, "paydump: cannot extract %s (%d)\n", alias.c_str(), rc);
            status = 3;
            return false;
        }
        if (!writeBelow(folder, relative, content, rc == -2 ? 0 : size)) {
            status = 3;
            return false;
        }
        return true;
    };
    for (const PackedPath& f : paths) {
        if (p.findAlias(f.alias.c_str()) < 0 || written.count(f.path))
            continue;
        // Such a path names no place in the packed folder: the file keeps
        // its alias.
        if (!aliasStaysInside(f.path.c_str())) {
            std::fprintf(stderr, "paydump: the description's path %s leads outside %s; %s is written under its alias\n",
                         f.path.c_str(), folder.c_str(), f.alias.c_str());
            continue;
        }
        written.insert(f.path);
        extract(f.alias, f.path);
        placed.insert(f.alias);
        placed.insert(derivedAlias(f.path.c_str()));
    }
    for (int i = 0; i < p.fileCount(); ++i) {
        std::string alias = p.aliasOf(i);
        if (placed.count(alias) || !written.insert(alias).second)
            continue;
        if (!aliasStaysInside(alias.c_str())) {
            std::fprintf(stderr, "paydump: the alias %s leads outside %s; not extracted\n", alias.c_str(),
                         folder.c_str());
            status = 3;
            continue;
        }
        std::string relative = alias;
        std::replace(relative.begin(), relative.end(), '\\', '/');
        extract(alias, relative);
    }
    return status;
}

const char usage[] =
    "usage: paydump [-bin=FILE [-binaryOffset=N]] [-extract=FOLDER]\n"
    "       paydump -help\n"
    "Lists the payload of FILE (a packed installer or a payload), or of this\n"
    "program when it was packed itself; -extract writes its files below FOLDER,\n"
    "each where the packed description's file sets put it in the packed folder.\n";

// What -bin names when no offset is given.
enum class Kind { Payload, Packed, Unpacked, Unknown, Unreadable };

// Reads the start of the file and, unless it is a payload, looks for the
// payload offset slot: its last 16 bytes stay as they are when packing
// writes the offset into the first four. *offset receives the slot's value.
Kind examine(const std::string& path, int64_t* offset, int* error) {
    platform::File f;
    if ((*error = f.open(path.c_str(), platform::OpenRead)) != 0)
        return Kind::Unreadable;
    std::vector<uint8_t> buffer(1 << 20);
    int64_t got = 0;
    if ((*error = f.read(buffer.data(), 12, &got)) != 0)
        return Kind::Unreadable;
    if (got == 12 && littleendian::readUint32(buffer.data()) == payload::Magic1 &&
        littleendian::readUint32(buffer.data() + 4) == payload::Magic2 &&
        littleendian::readUint32(buffer.data() + 8) == payload::Magic3)
        return Kind::Payload;
    // Put together here so that this program holds only its own slot.
    std::string tail = std::string("ARYIMAGE") + "OFFSET_";
    tail.push_back('\0');
    const size_t keep = tail.size() + 3;
    int64_t base = 0;      // file offset of buffer[0]
    size_t filled = 12;
    int64_t slot = -1;
    int64_t limit = -1;    // a second slot is looked for up to the payload
    for (;;) {
        int64_t n = 0;
        if ((*error = f.read(buffer.data() + filled, int64_t(buffer.size() - filled), &n)) != 0)
            return Kind::Unreadable;
        filled += size_t(n);
        for (size_t at = 4; at + tail.size() <= filled; ++at) {
            const uint8_t* hit = static_cast<const uint8_t*>(
                memmem(buffer.data() + at, filled - at, tail.data(), tail.size()));
            if (!hit)
                break;
            at = size_t(hit - buffer.data());
            int64_t start = base + int64_t(at) - 4;
            if (slot >= 0 && start != slot)
                return Kind::Unknown;
            if (slot < 0) {
                slot = start;
                if (std::memcmp(hit - 4, "_BIN", 4) == 0)
                    return Kind::Unpacked;
                *offset = littleendian::readInt32(hit - 4);
                limit = *offset;
            }
        }
        if (n == 0 || (limit >= 0 && base + int64_t(filled) >= limit))
            break;
        // The last bytes may begin a slot that the next read completes.
        size_t moved = std::min(keep, filled);
        std::memmove(buffer.data(), buffer.data() + filled - moved, moved);
        base += int64_t(filled - moved);
        filled = moved;
    }
    return slot >= 0 ? Kind::Packed : Kind::Unknown;
}

// The offset of -bin's payload, or an exit status (as a negative number).
int64_t offsetOfFile(const std::string& path) {
    int64_t offset = 0;
    int error = 0;
    switch (examine(path, &offset, &error)) {
    case Kind::Unreadable:
        std::fprintf(stderr, "paydump: cannot read %s: %s\n", path.c_str(), platform::errorMessage(error).c_str());
        return -1;
    case Kind::Unpacked:
        std::fprintf(stderr, "paydump: %s is a program that carries no payload\n", path.c_str());
        return -1;
    case Kind::Packed:
        if (offset < 0) {
            std::fprintf(stderr, "paydump: the payload offset slot of %s holds %lld\n", path.c_str(),
                         static_cast<long long>(offset));
            return -1;
        }
        if (!OrvoUtils::verifyInstallerChecksum(path.c_str())) {
            std::fprintf(stderr, "paydump: The checksum of the installation does not match.\n");
            return -1;
        }
        return offset;
    default:
        return 0;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // A relative root would name another machine in a process started in
    // another folder.
    std::string unsettled;
    if (platform::settleSystemRoot(&unsettled) != 0) {
        std::fprintf(stderr, "%s: %s\n", "paydump", unsettled.c_str());
        return 1;
    }
    std::string bin, extract;
    long long offset = -1;
    bool help = false;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        int32_t n = 0;
        if (std::strcmp(a, "-help") == 0) {
            help = true;
        } else if (std::strncmp(a, "-bin=", 5) == 0) {
            bin = a + 5;
        } else if (std::strncmp(a, "-binaryOffset=", 14) == 0) {
            if (!OrvoUtils::parseInt(&n, a + 14) || n < 0) {
                std::fprintf(stderr, "paydump: -binaryOffset must be a whole number from 0 to 2147483647, not \"%s\"\n%s",
                             a + 14, usage);
                return 2;
            }
            offset = n;
        } else if (std::strncmp(a, "-extract=", 9) == 0) {
            extract = a + 9;
        } else {
            std::fprintf(stderr, "paydump: unknown option %s\n%s", a, usage);
            return 2;
        }
    }
    if (help) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (bin.empty() && offset >= 0) {
        std::fprintf(stderr, "paydump: -binaryOffset goes with -bin\n%s", usage);
        return 2;
    }

    std::string path = bin;
    if (bin.empty()) {
        if (isPayloadOffsetMissing()) {
            std::fprintf(stderr, "paydump: this program carries no payload: name one with -bin=FILE\n%s", usage);
            return 2;
        }
        offset = getPayloadOffset();
        path = platform::executablePath();
        if (!OrvoUtils::verifyInstallerChecksum(path.c_str())) {
            std::fprintf(stderr, "paydump: The checksum of the installation does not match.\n");
            return 1;
        }
    } else if (offset < 0) {
        offset = offsetOfFile(bin);
        if (offset < 0)
            return 1;
    }

    Payload p;
    int rc = p.initialize(path.c_str(), offset, 0);
    if (rc != 0) {
        std::fprintf(stderr, "paydump: loading the payload of %s at %lld failed (%d)\n", path.c_str(), offset, rc);
        return 1;
    }
    std::printf("%s\n", p.isSolid() ? "solid" : "nonsolid");
    std::printf("alias\tname\tsize\tstored\tflags\tmd5\n");
    for (int i = 0; i < p.fileCount(); ++i) {
        const PayloadItem& h = p.item(i);
        std::printf("%s\t%s\t%lld\t%lld\t%d\t%s\n", p.aliasOf(i), p.nameOf(i), (long long)h.size,
                    (long long)h.storedSize, h.flags, hex(h.md5, 16).c_str());
    }
    std::fflush(stdout);
    return extract.empty() ? 0 : extractAll(p, extract);
}
