// Packs a folder and its installation description into an installer's
// payload.
//
//   zpack -in=FOLDER -xml=install.xml [-nonsolid] [-threads=N] [-level=L]
//         [-alias=NEW=EXISTING]... (-exe=PROGRAM -out=PACKED | -bin=PAYLOAD)
//   zpack -help
//
// Every regular file of the folder becomes one entry whose alias is its
// relative path without separators (as the description derives an alias from
// a path); install.xml comes first with the alias "install.xml". Links to
// files are packed as the file; links to folders are not followed and other
// special files (pipes, sockets, devices) are skipped, each with a warning. A
// file with the same content as an earlier one becomes a duplicate of it. An
// FN element of the description whose Alias differs from the alias of its
// path adds a duplicate under that Alias, and so does -alias; an FN naming a
// file that is not in the folder is reported and packed without it (the
// installer decides by its OkIfMissing). An installer cannot run without its
// description, so -xml is required; errors in it are reported with their line
// and column. The payload is solid (one cabinet
// of N chunks, 1 to 256, one per processor by default) unless -nonsolid is
// given; L is the zlib level, 0 to 9.
//
// With -exe the program is copied, the payload appended, the program's
// payload offset slot set to the payload's offset and the integrity record
// appended; with -bin only the payload is written, to be loaded with -bin and
// -binaryOffset=0. Either way the result is written beside the output and
// renamed over it only when complete. On a terminal the progress is shown;
// the last line sums up what was packed. Exit status: 0, 1 when packing
// failed, 2 for bad options.
#include <algorithm>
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
#include "utils/numbertext.h"

namespace {

const char usage[] =
    "usage: zpack -in=FOLDER -xml=install.xml [-nonsolid] [-threads=N] [-level=L]\n"
    "             [-alias=NEW=EXISTING]... (-exe=PROGRAM -out=PACKED | -bin=PAYLOAD)\n"
    "       zpack -help\n"
    "  -threads=N  chunks of the solid payload, compressed side by side: 1 to 256\n"
    "              (default: one per processor)\n"
    "  -level=L    zlib compression level: 0 to 9 (default 6)\n";

struct Options {
    std::string in, xml, exe, out, bin;
    bool solid = true;
    bool help = false;
    int threads = 0;
    int level = 6;
    std::vector<std::pair<std::string, std::string>> aliases;
};

struct Entry {
    std::string alias;
    std::string name;
    std::string path;
    int64_t size = 0;
};

// Shows on a terminal what is being done, one line rewritten in place, at
// most ten times a second.
class Progress {
public:
    Progress() : shown(platform::isTerminal(platform::Stream::Err)) {}
    ~Progress() { clear(); }

    void show(const std::string& text, bool now = false) {
        if (!shown)
            return;
        int64_t t = platform::monotonicNanoseconds();
        if (!now && t - last < 100000000)
            return;
        last = t;
        std::string line = "\rzpack: " + text;
        size_t length = line.size();
        if (length < width)
            line.append(width - length, ' ');
        width = length;
        platform::writeStream(platform::Stream::Err, line.data(), line.size());
    }
    void clear() {
        if (!shown || width == 0)
            return;
        std::string blank = "\r" + std::string(width, ' ') + "\r";
        platform::writeStream(platform::Stream::Err, blank.data(), blank.size());
        width = 0;
    }

private:
    bool shown;
    int64_t last = 0;
    size_t width = 0;
};

Progress progress;

// Messages take the place of the progress line.
void say(const std::string& text) {
    progress.clear();
    std::fprintf(stderr, "zpack: %s\n", text.c_str());
}

void warn(const std::string& text) { say("warning: " + text); }

int fail(const std::string& text) {
    say(text);
    return 1;
}

bool refuse(const std::string& text) {
    say(text);
    return false;
}

std::string reason(int error) { return platform::errorMessage(error); }

// A whole decimal number from low to high.
bool wholeNumber(const std::string& text, int low, int high, int* out) {
    int32_t value = 0;
    if (!OrvoUtils::parseInt(&value, text.c_str()) || value < low || value > high)
        return false;
    *out = value;
    return true;
}

// An empty text, or what is wrong with the options.
std::string parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-help") {
            o->help = true;
            continue;
        }
        if (a == "-nonsolid") {
            o->solid = false;
            continue;
        }
        size_t eq = a.find('=');
        if (eq == std::string::npos)
            return "unknown option " + a;
        std::string name = a.substr(0, eq);
        std::string v = a.substr(eq + 1);
        if (name == "-in") {
            o->in = v;
        } else if (name == "-xml") {
            o->xml = v;
        } else if (name == "-exe") {
            o->exe = v;
        } else if (name == "-out") {
            o->out = v;
        } else if (name == "-bin") {
            o->bin = v;
        } else if (name == "-threads") {
            if (!wholeNumber(v, 1, cabinet::MaxChunks, &o->threads))
                return "-threads must be a whole number from 1 to " + std::to_string(cabinet::MaxChunks) + ", not \"" +
                       v + "\"";
        } else if (name == "-level") {
            if (!wholeNumber(v, 0, 9, &o->level))
                return "-level must be a whole number from 0 to 9, not \"" + v + "\"";
        } else if (name == "-alias") {
            size_t k = v.find('=');
            if (k == std::string::npos || k == 0 || k + 1 == v.size())
                return "-alias needs NEW=EXISTING, not \"" + v + "\"";
            o->aliases.emplace_back(v.substr(0, k), v.substr(k + 1));
        } else {
            return "unknown option " + a;
        }
    }
    if (o->help)
        return "";
    if (o->in.empty())
        return "-in=FOLDER is missing";
    bool packed = !o->exe.empty() || !o->out.empty();
    if (packed == !o->bin.empty() || (packed && (o->exe.empty() || o->out.empty())))
        return "give -exe=PROGRAM with -out=PACKED, or -bin=PAYLOAD";
    // The installer reads everything it does from the description.
    if (o->xml.empty())
        return "-xml=install.xml is missing: an installer without its description installs nothing";
    return "";
}

// The folder that holds path.
std::string folderOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool sameFile(const std::string& a, const std::string& b) {
    platform::FileInfo x = platform::fileInfo(a.c_str());
    platform::FileInfo y = platform::fileInfo(b.c_str());
    return x.exists && y.exists && x.volumeId == y.volumeId && x.fileId == y.fileId;
}

// Refuses an output that would overwrite an input or cannot be written at
// all, before any work is done.
bool outputIsUsable(const Options& o) {
    const std::string& output = o.bin.empty() ? o.out : o.bin;
    const char* option = o.bin.empty() ? "-out" : "-bin";
    for (const std::string* input : {&o.exe, &o.xml}) {
        if (!input->empty() && sameFile(*input, output)) {
            say(std::string(option) + " names the same file as " + (input == &o.exe ? "-exe" : "-xml") + " (" +
                output + "); it would be overwritten while it is read");
            return false;
        }
    }
    platform::FileInfo existing = platform::fileInfo(output.c_str());
    if (existing.isFolder || existing.isSpecial) {
        // Renaming the result over a device or a pipe would replace it.
        say(std::string(option) + " names " + (existing.isFolder ? "a folder: " : "no regular file: ") + output);
        return false;
    }
    std::string folder = folderOf(output);
    if (!platform::fileInfo(folder.c_str()).isFolder) {
        say("the output folder " + folder + " does not exist");
        return false;
    }
    return true;
}

std::string megabytes(int64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", double(bytes) / 1e6);
    return text;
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

// Adds the regular files below folder/relative; *failed names the folder that
// could not be listed.
int collect(const std::string& folder, const std::string& relative, std::vector<Entry>* entries, std::string* failed) {
    std::vector<std::string> names;
    std::string here = relative.empty() ? folder : folder + "/" + relative;
    if (int rc = platform::listFolder(here.c_str(), &names)) {
        *failed = here;
        return rc;
    }
    for (const std::string& name : names) {
        std::string rel = relative.empty() ? name : relative + "/" + name;
        std::string path = folder + "/" + rel;
        platform::FileInfo info = platform::fileInfo(path.c_str(), true);
        if (info.isLink) {
            info = platform::fileInfo(path.c_str());
            if (!info.exists) {
                warn("skipped " + path + ": the link leads nowhere");
                continue;
            }
            if (info.isFolder) {
                warn("skipped " + path + ": links to folders are not followed");
                continue;
            }
        } else if (info.isFolder) {
            if (int rc = collect(folder, rel, entries, failed))
                return rc;
            continue;
        }
        if (info.isSpecial)
            warn("skipped " + path + ": not a regular file");
        else if (info.exists)
            entries->push_back({aliasOf(rel), name, path, info.size});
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
        if (e.alias.size() >= size_t(payload::AliasSize) || e.name.size() >= size_t(payload::NameSize))
            return refuse("name or alias too long: " + e.alias);
        if (!aliases.insert({e.alias, 0}).second)
            return refuse("two files with the alias " + e.alias);
        PayloadFileHeader h{};
        h.tag = payload::FileTag;
        h.size = int64_t(content.size());
        OrvoUtils::MD5 md5;
        md5.update(content.data(), content.size());
        md5.final(h.md5);
        ++count;
        bytesIn += h.size;
        std::string key = std::to_string(content.size()) + std::string(reinterpret_cast<char*>(h.md5), 16);
        auto same = firstOf.find(key);
        if (same != firstOf.end() && sameContent(same->second.path, content)) {
            h.flags = payload::FlagDuplicate;
            std::strcpy(h.name, same->second.alias.c_str());
            std::strcpy(h.alias, e.alias.c_str());
            copyOf[e.alias] = same->second.alias;
            headerOnly(h);
            return true;
        }
        firstOf.insert({key, e});
        headers[e.alias] = h;
        copyOf[e.alias] = e.alias;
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
                      uLong(content.size()), level) != Z_OK)
            return refuse("cannot compress " + e.alias);
        h.storedSize = int64_t(room);
        headerOnly(h);
        stream.append(packed.data(), room);
        return true;
    }

    bool hasAlias(const std::string& alias) const { return aliases.count(alias) != 0; }

    // A duplicate named alias of the file that existing names, which may
    // itself be a duplicate: the new one leads to the first copy.
    bool addAlias(const std::string& alias, const std::string& existing) {
        auto first = copyOf.find(existing);
        if (first == copyOf.end() || alias.size() >= size_t(payload::AliasSize) ||
            !aliases.insert({alias, 0}).second)
            return refuse("cannot add the alias " + alias);
        PayloadFileHeader h = headers[first->second];
        h.storedSize = 0;
        h.flags = payload::FlagDuplicate;
        std::memset(h.name, 0, sizeof h.name);
        std::memset(h.alias, 0, sizeof h.alias);
        std::strcpy(h.name, first->second.c_str());
        std::strcpy(h.alias, alias.c_str());
        copyOf[alias] = first->second;
        ++count;
        ++aliasCount;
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
    int64_t bytesIn = 0;
    int aliasCount = 0;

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
    std::map<std::string, PayloadFileHeader> headers;  // of first copies, by alias
    std::map<std::string, std::string> copyOf;  // every alias -> the alias of its first copy
    std::map<std::string, int> aliases;
};

// A file that an FN element of a file set names.
struct NamedFile {
    std::string text;       // the path inside the package
    std::string alias;      // its Alias, empty when none
};

// The parser's message with the line and column (from 1, in characters) of
// each "byte N" it names in text: byte offsets alone are hard to find in an
// editor.
std::string withPositions(const std::string& message, const std::string& text) {
    static const std::string word = "byte ";
    std::string out;
    size_t from = 0;
    for (size_t at = message.find(word); at != std::string::npos; at = message.find(word, from)) {
        size_t digits = at + word.size();
        size_t end = digits;
        while (end < message.size() && message[end] >= '0' && message[end] <= '9' && end - digits < 12)
            ++end;
        out.append(message, from, end - from);
        from = end;
        if (end == digits)
            continue;
        size_t offset = size_t(std::stoull(message.substr(digits, end - digits)));
        if (offset > text.size())
            continue;
        size_t line = 1, column = 1;
        for (size_t i = 0; i < offset; ++i) {
            unsigned char c = static_cast<unsigned char>(text[i]);
            if (c == '\n') {
                ++line;
                column = 1;
            } else if ((c & 0xC0) != 0x80) {
                ++column;
            }
        }
        out += " (line " + std::to_string(line) + ", column " + std::to_string(column) + ")";
    }
    out.append(message, from, std::string::npos);
    return out;
}

bool describedFiles(const std::string& xml, std::vector<NamedFile>* out) {
    PXML doc;
    OrvoUtils::ErrorRef error;
    if (doc.ParseFileStrict(error, xml.c_str(), PXML::AllChecks)) {
        std::string text;
        platform::readWholeFile(xml.c_str(), &text);
        OrvoUtils::CharString why = OrvoUtils::errorText(error);
        return refuse("cannot read the description " + xml + ": " +
                      withPositions(why.c_str() ? why.c_str() : "unknown error", text));
    }
    for (int i = 0; i < doc.Count(); ++i) {
        const PXMLNode* node = doc.GetNode(i);
        if (std::strcmp(node->name, "FN") != 0 || node->parent < 0 ||
            std::strcmp(doc.GetNode(node->parent)->name, "FileSet") != 0 || !node->text || !*node->text)
            continue;
        const char* alias = doc.GetAttribute(i, "Alias");
        out->push_back({node->text, alias ? alias : ""});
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

// The unpacked payload offset slot, built at run time so that this tool
// never holds it itself.
std::string slotPattern() {
    std::string pattern = std::string("_BIN") + "ARYIMAGEOFFSET_";
    pattern.push_back('\0');
    return pattern;
}

// Position of the unpacked offset slot in the program; -1 when there is not
// exactly one.
int64_t findSlot(const std::string& program) {
    std::string pattern = slotPattern();
    size_t at = program.find(pattern);
    if (at == std::string::npos || program.find(pattern, at + 1) != std::string::npos)
        return -1;
    return int64_t(at);
}

// The packed program in the file at path, a copy of the program made there
// beforehand: the slot patched, the payload appended, all on the disk.
int patchAndAppend(const std::string& path, const std::string& program, int64_t slot,
                   const std::string& payloadBytes) {
    platform::File f;
    int rc = f.open(path.c_str(), platform::OpenRead | platform::OpenWrite);
    // The copy must be the program that was read: it may have changed since.
    if (rc == 0 && f.size() != int64_t(program.size()))
        rc = platform::errBusy;
    std::string pattern = slotPattern();
    std::string atSlot(pattern.size(), '\0');
    int64_t got = 0;
    if (rc == 0)
        rc = f.seek(slot, 0);
    if (rc == 0)
        rc = f.read(&atSlot[0], int64_t(atSlot.size()), &got);
    if (rc == 0 && atSlot != pattern)
        rc = platform::errBusy;
    uint8_t offset[4];
    littleendian::writeInt32(offset, int32_t(program.size()));
    if (rc == 0)
        rc = f.seek(slot, 0);
    if (rc == 0)
        rc = f.write(offset, 4);
    if (rc == 0)
        rc = f.seek(0, 2);
    if (rc == 0)
        rc = f.write(payloadBytes.data(), int64_t(payloadBytes.size()));
    if (rc == 0)
        rc = f.flush();
    int closed = f.close();
    return rc != 0 ? rc : closed;
}

int writePacked(const Options& o, const std::string& payloadBytes) {
    std::string program;
    if (int rc = platform::readWholeFile(o.exe.c_str(), &program))
        return fail("cannot read " + o.exe + ": " + reason(rc));
    int64_t slot = findSlot(program);
    if (slot < 0)
        return fail(o.exe + " has no single unpacked payload offset slot");
    if (program.size() > 0x7fffffff - payloadBytes.size())
        return fail(o.exe + " is too large for a payload offset");
    std::string temp;
    if (int rc = platform::createTempFile(folderOf(o.out).c_str(), ".zpack-", ".new", &temp))
        return fail("cannot create a file in " + folderOf(o.out) + ": " + reason(rc));
    // The copy keeps the program's permissions.
    int rc = platform::copyFileContent(o.exe.c_str(), temp.c_str(), false);
    std::string step = "cannot copy " + o.exe + " to " + temp;
    if (rc == 0) {
        rc = patchAndAppend(temp, program, slot, payloadBytes);
        step = rc == platform::errBusy ? o.exe + " changed while it was packed" : "cannot write " + temp;
    }
    if (rc == 0) {
        rc = OrvoUtils::appendInstallerChecksum(temp.c_str());
        step = "cannot append the integrity record to " + temp;
        platform::File written;
        if (rc == 0 && (rc = written.open(temp.c_str(), platform::OpenRead)) == 0)
            rc = written.flush();
    }
    if (rc == 0) {
        rc = platform::renamePath(temp.c_str(), o.out.c_str());
        step = "cannot rename " + temp + " to " + o.out;
    }
    if (rc != 0) {
        platform::removeFile(temp.c_str());
        return fail(step + (rc == platform::errBusy ? "" : ": " + reason(rc)));
    }
    return 0;
}

std::string counted(int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    std::string wrong = parse(argc, argv, &o);
    if (o.help && wrong.empty()) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (!wrong.empty()) {
        std::fprintf(stderr, "zpack: %s\n%s", wrong.c_str(), usage);
        return 2;
    }
    if (o.threads < 1)
        o.threads = std::min(std::max(platform::processorCount(), 1), int(cabinet::MaxChunks));
    if (!outputIsUsable(o))
        return 1;

    std::vector<Entry> entries;
    if (!o.xml.empty())
        entries.push_back({"install.xml", "install.xml", o.xml, platform::fileInfo(o.xml.c_str()).size});
    std::string failed;
    if (int rc = collect(o.in, "", &entries, &failed))
        return fail("cannot list " + failed + ": " + reason(rc));

    int64_t bytesTotal = 0;
    for (const Entry& e : entries)
        bytesTotal += e.size;
    StreamWriter writer(o.solid, o.level);
    int done = 0;
    for (const Entry& e : entries) {
        progress.show((o.solid ? "reading " : "compressing ") + std::to_string(done) + " of " +
                      counted(int64_t(entries.size()), "file", "files") + ", " + megabytes(writer.bytesIn) + " of " +
                      megabytes(bytesTotal));
        std::string content;
        if (int rc = platform::readWholeFile(e.path.c_str(), &content))
            return fail("cannot read " + e.path + ": " + reason(rc));
        if (!writer.add(e, content))
            return 1;
        ++done;
    }
    std::vector<NamedFile> named;
    if (!o.xml.empty() && !describedFiles(o.xml, &named))
        return 1;
    for (const NamedFile& f : named) {
        std::string own = aliasOf(f.text);
        if (!writer.hasAlias(own)) {
            warn("the description names " + f.text + ", which is not in " + o.in);
            continue;
        }
        if (!f.alias.empty() && !writer.hasAlias(f.alias) && !writer.addAlias(f.alias, own))
            return 1;
    }
    for (const auto& a : o.aliases)
        if (!writer.addAlias(a.first, a.second))
            return 1;
    writer.end();

    std::string payloadBytes = writer.payloadHeader();
    if (o.solid) {
        progress.show("compressing " + megabytes(int64_t(writer.stream.size())) + " in " +
                          counted(o.threads, "chunk", "chunks"),
                      true);
        std::string cab;
        if (!cabinetOf(writer.stream, o.threads, o.level, &cab))
            return fail("cannot compress the file stream");
        payloadBytes += cab;
    } else {
        payloadBytes += writer.stream;
    }

    const std::string& output = o.bin.empty() ? o.out : o.bin;
    progress.show("writing " + output, true);
    if (!o.bin.empty()) {
        if (int rc = platform::writeFileAtomic(o.bin.c_str(), payloadBytes.data(), payloadBytes.size()))
            return fail("cannot write " + o.bin + ": " + reason(rc));
    } else if (int rc = writePacked(o, payloadBytes)) {
        return rc;
    }
    progress.clear();
    std::printf("zpack: %s and %s, %lld bytes in, %lld bytes of payload out: %s\n",
                counted(int64_t(entries.size()), "file", "files").c_str(),
                counted(writer.aliasCount, "alias", "aliases").c_str(), static_cast<long long>(writer.bytesIn),
                static_cast<long long>(payloadBytes.size()), output.c_str());
    return 0;
}
