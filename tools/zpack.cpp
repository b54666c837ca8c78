// Packs a folder and its installation description into an installer's
// payload.
//
//   zpack -in=FOLDER [-xml=install.xml] [-nonsolid] [-threads=N] [-level=L]
//         [-alias=NEW=EXISTING]... (-exe=PROGRAM -out=PACKED | -bin=PAYLOAD)
//
// Every file of the folder becomes one entry whose alias is its relative path
// without separators (as the description derives an alias from a path);
// install.xml comes first with the alias "install.xml". A file with the same
// content as an earlier one becomes a duplicate of it. An FN element of the
// description whose Alias differs from the alias of its path adds a
// duplicate under that Alias, and so does -alias. The payload is solid (one cabinet) unless
// -nonsolid is given.
//
// With -exe the program is copied to PACKED, the payload appended, the
// program's payload offset slot set to the payload's offset and the
// integrity record appended. With -bin only the payload is written, to be
// loaded with -bin and -binaryOffset=0.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <zlib.h>

#include "foundation/pxml.h"
#include "installer/engine/cabinet.h"
#include "installer/engine/littleendian.h"
#include "installer/engine/payload.h"
#include "platform/files.h"
#include "platform/system.h"
#include "utils/error.h"
#include "utils/integrity.h"
#include "utils/md5.h"

namespace {

struct Options {
    std::string in, xml, exe, out, bin;
    bool solid = true;
    int threads = 0;
    int level = 6;
    std::vector<std::pair<std::string, std::string>> aliases;
};

struct Entry {
    std::string alias;
    std::string name;
    std::string path;  // empty for install.xml given apart from the folder
};

int fail(const char* format, const char* detail = "") {
    std::fprintf(stderr, "zpack: ");
    std::fprintf(stderr, format, detail);
    std::fprintf(stderr, "\n");
    return 1;
}

bool parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](const char* name, std::string* out) {
            size_t n = std::strlen(name);
            if (a.compare(0, n, name) != 0)
                return false;
            *out = a.substr(n);
            return true;
        };
        std::string v;
        if (value("-in=", &o->in) || value("-xml=", &o->xml) || value("-exe=", &o->exe) || value("-out=", &o->out) ||
            value("-bin=", &o->bin))
            continue;
        if (a == "-nonsolid") {
            o->solid = false;
        } else if (value("-threads=", &v)) {
            o->threads = std::atoi(v.c_str());
        } else if (value("-level=", &v)) {
            o->level = std::atoi(v.c_str());
        } else if (value("-alias=", &v) && v.find('=') != std::string::npos) {
            o->aliases.emplace_back(v.substr(0, v.find('=')), v.substr(v.find('=') + 1));
        } else {
            return false;
        }
    }
    return !o->in.empty() && (o->bin.empty() != (o->exe.empty() || o->out.empty()));
}

// The alias that a description derives from a path: the text without its
// separators and drive colons.
std::string aliasOf(const std::string& relative) {
    std::string alias;
    for (char c : relative)
        if (c != '/' && c != '\\' && c != ':')
            alias += c;
    return alias;
}

int collect(const std::string& folder, const std::string& relative, std::vector<Entry>* entries) {
    std::vector<std::string> names;
    std::string here = relative.empty() ? folder : folder + "/" + relative;
    if (int rc = platform::listFolder(here.c_str(), &names))
        return rc;
    for (const std::string& name : names) {
        std::string rel = relative.empty() ? name : relative + "/" + name;
        std::string path = folder + "/" + rel;
        platform::FileInfo info = platform::fileInfo(path.c_str());
        if (info.isFolder) {
            if (int rc = collect(folder, rel, entries))
                return rc;
        } else if (info.exists) {
            entries->push_back({aliasOf(rel), name, path});
        }
    }
    return 0;
}

// Writes the payload's parts into a sink: the 72-byte header and the stream
// of file headers and data.
class StreamWriter {
public:
    explicit StreamWriter(bool solidStream, int compressionLevel) : solid(solidStream), level(compressionLevel) {}

    // Adds one file; false with a message when it cannot.
    bool add(const Entry& e, const std::string& content) {
        if (e.alias.size() >= size_t(payload::AliasSize) || e.name.size() >= size_t(payload::NameSize)) {
            fail("name or alias too long: %s", e.alias.c_str());
            return false;
        }
        if (!aliases.insert({e.alias, 0}).second) {
            fail("two files with the alias %s", e.alias.c_str());
            return false;
        }
        PayloadFileHeader h{};
        h.tag = payload::FileTag;
        h.size = int64_t(content.size());
        OrvoUtils::MD5 md5;
        md5.update(content.data(), content.size());
        md5.final(h.md5);
        ++count;
        std::string key = std::to_string(content.size()) + std::string(reinterpret_cast<char*>(h.md5), 16);
        auto same = firstOf.find(key);
        if (same != firstOf.end() && sameContent(same->second.path, content)) {
            h.flags = payload::FlagDuplicate;
            std::strcpy(h.name, same->second.alias.c_str());
            std::strcpy(h.alias, e.alias.c_str());
            headerOnly(h);
            return true;
        }
        firstOf.insert({key, e});
        headers[e.alias] = h;
        total += h.size;
        std::strcpy(h.name, e.name.c_str());
        std::strcpy(h.alias, e.alias.c_str());
        if (solid || content.empty()) {
            h.storedSize = solid ? h.size : 0;
            headerOnly(h);
            stream.append(content);
            return true;
        }
        uLongf room = compressBound(uLong(content.size()));
        std::string packed(room, '\0');
        if (compress2(reinterpret_cast<Bytef*>(&packed[0]), &room, reinterpret_cast<const Bytef*>(content.data()),
                      uLong(content.size()), level) != Z_OK) {
            fail("cannot compress %s", e.alias.c_str());
            return false;
        }
        h.storedSize = int64_t(room);
        headerOnly(h);
        stream.append(packed.data(), room);
        return true;
    }

    bool hasAlias(const std::string& alias) const { return aliases.count(alias) != 0; }

    bool addAlias(const std::string& alias, const std::string& existing) {
        auto target = headers.find(existing);
        if (target == headers.end() || alias.size() >= size_t(payload::AliasSize) ||
            !aliases.insert({alias, 0}).second) {
            fail("cannot add the alias %s", alias.c_str());
            return false;
        }
        PayloadFileHeader h = target->second;
        h.storedSize = 0;
        h.flags = payload::FlagDuplicate;
        std::memset(h.name, 0, sizeof h.name);
        std::memset(h.alias, 0, sizeof h.alias);
        std::strcpy(h.name, existing.c_str());
        std::strcpy(h.alias, alias.c_str());
        ++count;
        headerOnly(h);
        return true;
    }

    void end() {
        PayloadFileHeader h{};
        h.tag = payload::EndTag;
        headerOnly(h);
    }

    std::string payloadHeader() const {
        uint8_t b[payload::HeaderSize] = {};
        littleendian::writeUint32(b, payload::Magic1);
        littleendian::writeUint32(b + 4, payload::Magic2);
        littleendian::writeUint32(b + 8, payload::Magic3);
        littleendian::writeInt64(b + 12, total);
        littleendian::writeInt64(b + 20, total);
        littleendian::writeInt32(b + 28, count);
        return std::string(reinterpret_cast<char*>(b), sizeof b);
    }

    std::string stream;

private:
    void headerOnly(const PayloadFileHeader& h) {
        uint8_t bytes[payload::FileHeaderSize];
        h.write(bytes);
        stream.append(reinterpret_cast<char*>(bytes), sizeof bytes);
    }

    bool solid;
    int level;
    int64_t total = 0;
    int32_t count = 0;
    static bool sameContent(const std::string& path, const std::string& content) {
        std::string earlier;
        return platform::readWholeFile(path.c_str(), &earlier) == 0 && earlier == content;
    }

    std::map<std::string, Entry> firstOf;  // size and digest -> the first file with them
    std::map<std::string, PayloadFileHeader> headers;
    std::map<std::string, int> aliases;
};

// The Alias of every FN element of a FileSet, with the alias of its path,
// in document order.
bool descriptionAliases(const std::string& xml, std::vector<std::pair<std::string, std::string>>* out) {
    PXML doc;
    OrvoUtils::ErrorRef error;
    if (doc.ParseFileStrict(error, xml.c_str(), PXML::AllChecks)) {
        fail("cannot read the description: %s", OrvoUtils::errorText(error).c_str());
        return false;
    }
    for (int i = 0; i < doc.Count(); ++i) {
        const PXMLNode* node = doc.GetNode(i);
        if (std::strcmp(node->name, "FN") != 0 || node->parent < 0 ||
            std::strcmp(doc.GetNode(node->parent)->name, "FileSet") != 0)
            continue;
        const char* alias = doc.GetAttribute(i, "Alias");
        if (alias && node->text && *node->text)
            out->emplace_back(alias, aliasOf(node->text));
    }
    return true;
}

// stream, compressed on the given number of stripes; empties stream.
bool cabinetOf(std::string& stream, int threads, int level, std::string* out) {
    std::unique_ptr<SolidCompressor> c(createSolidCompressor(cabinet::KindZlib));
    if (!c || c->init(threads, level) != 0 || c->append(stream.data(), int64_t(stream.size())) != 0)
        return false;
    stream.clear();
    stream.shrink_to_fit();
    uint8_t* block = nullptr;
    int64_t size = 0, unsize = 0;
    if (c->compress(&block, &size, &unsize) != 0)
        return false;
    out->assign(reinterpret_cast<char*>(block), size_t(size));
    std::free(block);
    return true;
}

// Position of the unpacked offset slot in the program; -1 when there is not
// exactly one.
int64_t findSlot(const std::string& program) {
    // Built at run time, so that this tool never holds the pattern itself.
    std::string pattern = std::string("_BIN") + "ARYIMAGEOFFSET_";
    pattern.push_back('\0');
    size_t at = program.find(pattern);
    if (at == std::string::npos || program.find(pattern, at + 1) != std::string::npos)
        return -1;
    return int64_t(at);
}

int writePacked(const Options& o, const std::string& payloadBytes) {
    std::string program;
    if (int rc = platform::readWholeFile(o.exe.c_str(), &program))
        return fail("cannot read %s", (o.exe + ": " + platform::errorMessage(rc)).c_str());
    int64_t slot = findSlot(program);
    if (slot < 0)
        return fail("%s has no single unpacked payload offset slot", o.exe.c_str());
    if (program.size() > 0x7fffffff - payloadBytes.size())
        return fail("%s is too large for a payload offset", o.exe.c_str());
    // The copy keeps the program's permissions.
    if (int rc = platform::copyFileContent(o.exe.c_str(), o.out.c_str(), false))
        return fail("cannot copy the program: %s", platform::errorMessage(rc).c_str());
    platform::File f;
    uint8_t offset[4];
    littleendian::writeInt32(offset, int32_t(program.size()));
    int rc = f.open(o.out.c_str(), platform::OpenRead | platform::OpenWrite);
    if (rc == 0)
        rc = f.seek(slot, 0);
    if (rc == 0)
        rc = f.write(offset, 4);
    if (rc == 0)
        rc = f.seek(0, 2);
    if (rc == 0)
        rc = f.write(payloadBytes.data(), int64_t(payloadBytes.size()));
    if (rc == 0)
        rc = f.close();
    if (rc != 0)
        return fail("cannot write %s", (o.out + ": " + platform::errorMessage(rc)).c_str());
    if (int err = OrvoUtils::appendInstallerChecksum(o.out.c_str()))
        return fail("cannot append the integrity record: %s", platform::errorMessage(err).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, &o)) {
        std::fprintf(stderr,
                     "usage: zpack -in=FOLDER [-xml=install.xml] [-nonsolid] [-threads=N] [-level=L]\n"
                     "             [-alias=NEW=EXISTING]... (-exe=PROGRAM -out=PACKED | -bin=PAYLOAD)\n");
        return 2;
    }
    if (o.threads < 1)
        o.threads = platform::processorCount();

    std::vector<Entry> entries;
    if (!o.xml.empty())
        entries.push_back({"install.xml", "install.xml", o.xml});
    if (int rc = collect(o.in, "", &entries))
        return fail("cannot list %s", (o.in + ": " + platform::errorMessage(rc)).c_str());

    StreamWriter writer(o.solid, o.level);
    for (const Entry& e : entries) {
        std::string content;
        if (int rc = platform::readWholeFile(e.path.c_str(), &content))
            return fail("cannot read %s", (e.path + ": " + platform::errorMessage(rc)).c_str());
        if (!writer.add(e, content))
            return 1;
    }
    std::vector<std::pair<std::string, std::string>> named;
    if (!o.xml.empty() && !descriptionAliases(o.xml, &named))
        return 1;
    for (const auto& a : named)
        if (!writer.hasAlias(a.first) && !writer.addAlias(a.first, a.second))
            return 1;
    for (const auto& a : o.aliases)
        if (!writer.addAlias(a.first, a.second))
            return 1;
    writer.end();

    std::string payloadBytes = writer.payloadHeader();
    if (o.solid) {
        std::string cab;
        if (!cabinetOf(writer.stream, o.threads, o.level, &cab))
            return fail("cannot compress the file stream");
        payloadBytes += cab;
    } else {
        payloadBytes += writer.stream;
    }

    if (!o.bin.empty()) {
        if (int rc = platform::writeFileAtomic(o.bin.c_str(), payloadBytes.data(), payloadBytes.size()))
            return fail("cannot write %s", (o.bin + ": " + platform::errorMessage(rc)).c_str());
        return 0;
    }
    return writePacked(o, payloadBytes);
}
