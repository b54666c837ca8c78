// Lists and extracts the files of a payload the way the installer loads it.
//
//   paydump [-extract=FOLDER]                          its own payload
//   paydump -bin=FILE [-binaryOffset=N] [-extract=FOLDER]
//
// Without -bin it reads the payload that packing appended to this program:
// the offset from its payload offset slot, after checking the integrity
// record of its own file. It prints "solid" or "nonsolid" and then one line
// per file header:
//   alias <TAB> name <TAB> size <TAB> stored <TAB> flags <TAB> md5
// With -extract every alias is written to FOLDER/alias (an empty file for a
// file without data). Exit status: 0, 1 for a payload that cannot be used
// (the loader's code is printed), 2 for bad options, 3 for a file that could
// not be extracted.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "installer/engine/payload.h"
#include "installer/engine/payloadslot.h"
#include "platform/files.h"
#include "platform/system.h"
#include "utils/integrity.h"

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

// Creates the folders of the alias's path below folder.
int makeFolders(const std::string& folder, const std::string& alias) {
    for (size_t at = alias.find_first_of("/\\"); at != std::string::npos; at = alias.find_first_of("/\\", at + 1)) {
        std::string path = folder + "/" + alias.substr(0, at);
        if (!platform::fileInfo(path.c_str()).isFolder)
            if (int rc = platform::makeFolder(path.c_str()))
                return rc;
    }
    return 0;
}

int extractAll(Payload& p, const std::string& folder) {
    if (!platform::fileInfo(folder.c_str()).isFolder)
        if (int rc = platform::makeFolder(folder.c_str())) {
            std::fprintf(stderr, "paydump: cannot make %s: %s\n", folder.c_str(), platform::errorMessage(rc).c_str());
            return 3;
        }
    int status = 0;
    for (int i = 0; i < p.fileCount(); ++i) {
        const char* alias = p.file(i).header.alias;
        if (!aliasStaysInside(alias)) {
            std::fprintf(stderr, "paydump: the alias %s leads outside %s; not extracted\n", alias, folder.c_str());
            status = 3;
            continue;
        }
        int64_t size = 0;
        OrvoUtils::ByteBuffer content;
        int rc = p.findPayloadFile(alias, &size, &content, nullptr);
        if (rc != 0 && rc != -2) {
            std::fprintf(stderr, "paydump: cannot extract %s (%d)\n", alias, rc);
            status = 3;
            continue;
        }
        std::string path = folder + "/" + alias;
        int err = makeFolders(folder, alias);
        if (err == 0)
            err = platform::writeFileAtomic(path.c_str(), content.data, size_t(size));
        if (err != 0) {
            std::fprintf(stderr, "paydump: cannot write %s: %s\n", path.c_str(), platform::errorMessage(err).c_str());
            status = 3;
        }
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    std::string bin, extract;
    long long offset = 0;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strncmp(a, "-bin=", 5) == 0)
            bin = a + 5;
        else if (std::strncmp(a, "-binaryOffset=", 14) == 0)
            offset = std::atoll(a + 14);
        else if (std::strncmp(a, "-extract=", 9) == 0)
            extract = a + 9;
        else {
            std::fprintf(stderr, "usage: paydump [-bin=FILE [-binaryOffset=N]] [-extract=FOLDER]\n");
            return 2;
        }
    }

    std::string path = bin;
    if (bin.empty()) {
        if (isPayloadOffsetMissing()) {
            std::fprintf(stderr, "paydump: this program carries no payload\n");
            return 1;
        }
        offset = getPayloadOffset();
        path = platform::executablePath();
        if (!OrvoUtils::verifyInstallerChecksum(path.c_str())) {
            std::fprintf(stderr, "paydump: The checksum of the installation does not match.\n");
            return 1;
        }
    }

    Payload p;
    int rc = p.initialize(path.c_str(), offset, 0);
    if (rc != 0) {
        std::fprintf(stderr, "paydump: loading the payload of %s at %lld failed (%d)\n", path.c_str(), offset, rc);
        return 1;
    }
    std::printf("%s\n", p.isSolid() ? "solid" : "nonsolid");
    for (int i = 0; i < p.fileCount(); ++i) {
        const PayloadFileHeader& h = p.file(i).header;
        std::printf("%s\t%s\t%lld\t%lld\t%d\t%s\n", h.alias, h.name, (long long)h.size, (long long)h.storedSize, h.flags,
                    hex(h.md5, 16).c_str());
    }
    std::fflush(stdout);
    return extract.empty() ? 0 : extractAll(p, extract);
}
