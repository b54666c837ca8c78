// Packs a folder and its installation description into an installer's
// payload.
//
//   zpack -in=FOLDER -xml=install.xml [-nonsolid] [-threads=N] [-level=L]
//         [-alias=NEW=EXISTING]... (-exe=PROGRAM -out=PACKED | -bin=PAYLOAD)
//   zpack -help
//
// Every regular file of the folder becomes one entry whose alias is its
// relative path without separators (as the description derives an alias from
// a path); install.xml comes first with the alias "install.xml". A path or
// alias holding a TAB or a line break is refused: the payload's listing is
// lines of TAB-separated columns. Links to files are packed as the file (with
// a warning when the file is not one of the folder's own); links to folders
// are not followed and other special files (pipes, sockets, devices) are
// skipped, each with a warning. A
// file with the same content as an earlier one becomes a duplicate of it. An
// FN element of the description whose Alias differs from the alias of its
// path adds a duplicate under that Alias, and so does -alias; an FN naming a
// file that is not in the folder is reported and packed without it (the
// installer decides by its OkIfMissing). An installer cannot run without its
// description, so -xml is required; errors in it are reported with their line
// and column. The payload is solid (one cabinet
// of N chunks, 1 to 256, one per processor by default) unless -nonsolid is
// given; L is the zlib level, 0 to 9. A payload that is not solid cannot
// hold a file of 2 GiB or more: such a file is refused.
//
// The files are read twice, to digest them and to compress them, and never
// held in memory: each chunk of a solid payload is compressed on a thread
// of its own into a file beside the output, and the chunks are then copied
// into place. A file that changes while it is packed is reported.
//
// With -exe the program is copied, the payload appended, the program's
// payload offset slot set to the payload's offset and the integrity record
// appended; with -bin only the payload is written, to be loaded with -bin and
// -binaryOffset=0. Either way the result is written beside the output and
// renamed over it only when complete. On a terminal the progress is shown;
// the last line sums up what was packed. Exit status: 0, 1 when packing
// failed, 2 for bad options.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <zlib.h>

#include "foundation/pxml.h"
#include "installer/engine/cabinet.h"
#include "installer/engine/littleendian.h"
#include "installer/engine/payload.h"
#include "platform/files.h"
#include "platform/system.h"
#include "platform/systemroot.h"
#include "utils/error.h"
#include "utils/integrity.h"
#include "utils/md5.h"
#include "utils/numbertext.h"
#include "utils/threadmanager.h"

namespace {

const char usage[] =
    "usage: zpack -in=FOLDER -xml=install.xml [-nonsolid] [-threads=N] [-level=L]\n"
    "             [-alias=NEW=EXISTING]... (-exe=PROGRAM -out=PACKED | -bin=PAYLOAD)\n"
    "       zpack -help\n"
    "  -in=FOLDER    the product's files: each regular file is packed under the\n"
    "                alias of its path without separators (docs/guide.txt is\n"
    "                docsguide.txt), a link to a file as that file\n"
    "  -xml=FILE     the installation description, packed as install.xml\n"
    "  -exe=PROGRAM  the installer program to pack into\n"
    "  -out=PACKED   the packed installer written: a copy of PROGRAM with the\n"
    "                payload appended\n"
    "  -bin=PAYLOAD  writes the payload alone, for the installer's\n"
    "                -bin=PAYLOAD -binaryOffset=0\n"
    "  -alias=NEW=EXISTING  adds the alias NEW for the file packed under the alias\n"
    "                EXISTING, without a second copy of its data; may be given\n"
    "                more than once (an FN with an Alias of its own gets one\n"
    "                without it)\n"
    "  -nonsolid     each file compressed by itself instead of one solid cabinet;\n"
    "                no file may then be 2 GiB or more\n"
    "  -threads=N    chunks of the solid payload, compressed side by side: 1 to 256\n"
    "                (default: one per processor)\n"
    "  -level=L      zlib compression level: 0 to 9 (default 6)\n";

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
    bool link = false;  // packed as the file a link leads to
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
            entries->push_back({aliasOf(rel), name, path, info.size, platform::fileInfo(path.c_str(), true).isLink});
    }
    return 0;
}

// A link may lead to a file outside the folder: it is packed all the same
// (a product put together from links to shared files is one folder), but a
// file the packager never meant to ship, a key or a setting of this machine,
// must not go unnoticed. A link counts as inside when it leads to one of the
// folder's own files.
void warnOfLinksOutside(const std::string& folder, const std::vector<Entry>& entries) {
    std::set<std::pair<uint64_t, uint64_t>> inside;
    for (const Entry& e : entries) {
        platform::FileInfo info = platform::fileInfo(e.path.c_str());
        if (!e.link)
            inside.insert({info.volumeId, info.fileId});
    }
    for (const Entry& e : entries) {
        platform::FileInfo info = platform::fileInfo(e.path.c_str());
        if (e.link && !inside.count({info.volumeId, info.fileId}))
            warn(e.path + " is a link that leads outside " + folder + ": the file it leads to is packed");
    }
}

// What in a name would break paydump's listing, lines of TAB-separated
// columns (and the installer's action log, whose records are the same), or
// null.
const char* breaksListing(const std::string& name) {
    for (char c : name) {
        if (c == '\t')
            return "a TAB";
        if (c == '\n' || c == '\r')
            return "a line break";
    }
    return nullptr;
}

std::string counted(int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A file that a payload without a cabinet cannot hold.
std::string tooLarge(const std::string& path) {
    return path + " is 2 GiB or more: only a solid payload can hold it (pack without -nonsolid)";
}

// How far a large job is, shown on a terminal.
std::atomic<int64_t> bytesDone{0};

// Reads a file's content a piece at a time; fails with the reason when the
// file cannot be read or holds another number of bytes than expected.
class SourceReader {
public:
    static const int64_t piece = 1 << 20;

    // The piece is left as it comes: zeroing a megabyte for each file of a
    // small product costs more than packing it.
    int open(const std::string& path) {
        if (!buffer)
            buffer.reset(new uint8_t[size_t(piece)]);
        return file.open(path.c_str(), platform::OpenRead);
    }
    // The next bytes from offset on (at most piece); *got 0 at the end.
    int read(int64_t offset, int64_t want, int64_t* got) {
        return file.readAt(offset, buffer.get(), want < piece ? want : piece, got);
    }
    const uint8_t* data() const { return buffer.get(); }

private:
    platform::File file;
    std::unique_ptr<uint8_t[]> buffer;
};

// The size and MD5 of a file, read in pieces; an empty text, or what failed.
std::string digestFile(const std::string& path, int64_t* size, uint8_t digest[16]) {
    SourceReader in;
    if (int rc = in.open(path))
        return "cannot read " + path + ": " + reason(rc);
    OrvoUtils::MD5 md5;
    int64_t at = 0;
    for (;;) {
        int64_t got = 0;
        if (int rc = in.read(at, SourceReader::piece, &got))
            return "cannot read " + path + ": " + reason(rc);
        if (got == 0)
            break;
        md5.update(in.data(), size_t(got));
        at += got;
        bytesDone += got;
    }
    md5.final(digest);
    *size = at;
    return "";
}

// Whether two files hold the same bytes.
bool sameContent(const std::string& a, const std::string& b, int64_t size) {
    SourceReader x, y;
    if (x.open(a) || y.open(b))
        return false;
    for (int64_t at = 0; at < size;) {
        int64_t gotX = 0, gotY = 0;
        if (x.read(at, size - at, &gotX) || y.read(at, size - at, &gotY) || gotX != gotY || gotX == 0 ||
            std::memcmp(x.data(), y.data(), size_t(gotX)) != 0)
            return false;
        at += gotX;
    }
    return true;
}

// One part of the payload's file stream: bytes held here (the headers), or
// the content of a source file, read only when it is compressed.
struct Segment {
    std::string bytes;
    std::string path;  // a file's content when not empty
    int64_t length = 0;
    platform::FileInfo seen;  // the file when it was digested
};

// Plans the payload's file stream: its file headers and, in between, the
// files whose content follows them. No content is held in memory.
class StreamPlan {
public:
    explicit StreamPlan(bool solidStream) : solid(solidStream) {}

    // Adds one file; false with a message when it cannot.
    bool add(const Entry& e) {
        if (e.alias.size() >= size_t(payload::AliasSize) || e.name.size() >= size_t(payload::NameSize))
            return refuse("name or alias too long: " + e.alias);
        if (const char* what = breaksListing(e.alias))
            return refuse("cannot pack " + e.path + ": its path holds " + what +
                          ", which would break the TAB-separated lines that list the payload");
        if (!aliases.insert({e.alias, 0}).second)
            return refuse("two files with the alias " + e.alias);
        PayloadFileHeader h{};
        h.tag = payload::FileTag;
        platform::FileInfo before = platform::fileInfo(e.path.c_str());
        if (!solid && before.size > payload::MaxNonSolidFileSize)
            return refuse(tooLarge(e.path));
        std::string failed = digestFile(e.path, &h.size, h.md5);
        if (!failed.empty())
            return refuse(failed);
        if (!solid && h.size > payload::MaxNonSolidFileSize)
            return refuse(tooLarge(e.path));
        ++count;
        bytesIn += h.size;
        std::string key = std::to_string(h.size) + std::string(reinterpret_cast<char*>(h.md5), 16);
        auto same = firstOf.find(key);
        if (same != firstOf.end() && sameContent(same->second.path, e.path, h.size)) {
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
        // Without a cabinet the stored size is known once the file is
        // deflated; the header is patched then.
        h.storedSize = solid ? h.size : 0;
        headerOnly(h);
        if (h.size > 0) {
            Segment content;
            content.path = e.path;
            content.length = h.size;
            content.seen = before;
            segments.push_back(content);
        }
        return true;
    }

    bool hasAlias(const std::string& alias) const { return aliases.count(alias) != 0; }

    // A duplicate named alias of the file that existing names, which may
    // itself be a duplicate: the new one leads to the first copy.
    bool addAlias(const std::string& alias, const std::string& existing) {
        if (const char* what = breaksListing(alias))
            return refuse("cannot add the alias " + alias + ": it holds " + what +
                          ", which would break the TAB-separated lines that list the payload");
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

    int64_t streamLength() const {
        int64_t n = 0;
        for (const Segment& s : segments)
            n += s.path.empty() ? int64_t(s.bytes.size()) : s.length;
        return n;
    }

    std::vector<Segment> segments;
    int64_t bytesIn = 0;
    int aliasCount = 0;

private:
    // Headers go into the segment of bytes at the end, or a new one.
    void headerOnly(const PayloadFileHeader& h) {
        uint8_t bytes[payload::FileHeaderSize];
        h.write(bytes);
        if (segments.empty() || !segments.back().path.empty())
            segments.emplace_back();
        segments.back().bytes.append(reinterpret_cast<char*>(bytes), sizeof bytes);
    }

    bool solid;
    int64_t total = 0;
    int32_t count = 0;
    std::map<std::string, Entry> firstOf;  // size and digest -> the first file with them
    std::map<std::string, PayloadFileHeader> headers;  // of first copies, by alias
    std::map<std::string, std::string> copyOf;  // every alias -> the alias of its first copy
    std::map<std::string, int> aliases;
};

// A file that did not keep the size and time it had when it was digested:
// what was packed would not match its header.
std::string changedSource(const Segment& s) {
    platform::FileInfo now = platform::fileInfo(s.path.c_str());
    if (now.size != s.seen.size || now.modified != s.seen.modified || now.modifiedNs != s.seen.modifiedNs ||
        now.fileId != s.seen.fileId)
        return s.path + " changed while it was packed";
    return "";
}

// Deflates a range of the planned stream, or one file, into an output file
// a window at a time. The zlib stream is the same as compress2 makes of the
// same bytes.
class Deflater {
public:
    explicit Deflater(int level) : out(new uint8_t[size_t(outSize)]) {
        ok = deflateInit(&stream, level) == Z_OK;
    }
    ~Deflater() {
        if (ok)
            deflateEnd(&stream);
    }
    // Feeds n bytes (the last ones when finish is set) and writes what comes
    // out to file; an empty text, or what failed.
    std::string feed(const uint8_t* data, int64_t n, bool finish, platform::File& file) {
        if (!ok)
            return "cannot start the compression";
        stream.next_in = const_cast<Bytef*>(data);
        stream.avail_in = uInt(n);
        for (;;) {
            stream.next_out = out.get();
            stream.avail_out = uInt(outSize);
            int rc = deflate(&stream, finish ? Z_FINISH : Z_NO_FLUSH);
            if (rc == Z_STREAM_ERROR)
                return "the compression failed";
            int64_t made = outSize - stream.avail_out;
            if (made > 0) {
                if (int error = file.write(out.get(), made))
                    return "cannot write the compressed data: " + reason(error);
                written += made;
            }
            if (finish ? rc == Z_STREAM_END : stream.avail_in == 0 && stream.avail_out != 0)
                return "";
        }
    }
    int64_t written = 0;

private:
    // Not zeroed, as the reader's piece.
    static const int64_t outSize = SourceReader::piece;
    z_stream stream = {};
    std::unique_ptr<uint8_t[]> out;
    bool ok = false;
};

// Deflates [from, to) of the planned stream into file; an empty text, or
// what failed.
std::string deflateRange(const std::vector<Segment>& segments, int64_t from, int64_t to, int level,
                         platform::File& file, int64_t* written) {
    Deflater deflater(level);
    SourceReader reader;
    std::string openPath;
    int64_t at = 0;  // stream position of the segment
    for (const Segment& s : segments) {
        int64_t length = s.path.empty() ? int64_t(s.bytes.size()) : s.length;
        int64_t start = std::max(from, at), end = std::min(to, at + length);
        for (int64_t p = start; p < end;) {
            bool last = false;
            int64_t got = end - p;
            const uint8_t* bytes;
            if (s.path.empty()) {
                bytes = reinterpret_cast<const uint8_t*>(s.bytes.data()) + (p - at);
            } else {
                if (openPath != s.path) {
                    reader = SourceReader();
                    if (int rc = reader.open(s.path))
                        return "cannot read " + s.path + ": " + reason(rc);
                    openPath = s.path;
                }
                if (int rc = reader.read(p - at, end - p, &got))
                    return "cannot read " + s.path + ": " + reason(rc);
                if (got == 0)
                    return s.path + " changed while it was packed";
                bytes = reader.data();
            }
            p += got;
            last = p == to;
            std::string failed = deflater.feed(bytes, got, last, file);
            if (!failed.empty())
                return failed;
            bytesDone += got;
        }
        at += length;
        if (at >= to)
            break;
    }
    if (from == to) {
        std::string failed = deflater.feed(nullptr, 0, true, file);
        if (!failed.empty())
            return failed;
    }
    *written = deflater.written;
    return "";
}

// The stripes of a solid payload, each deflated by a worker of its own into
// a file of its own beside the output.
class StripeJob : public OrvoUtils::MultiThreaded {
public:
    StripeJob(const std::vector<Segment>& segments, int64_t length, int stripes, int level, const std::string& folder)
        : segments(segments), length(length), level(level), parts(size_t(stripes)) {
        for (int i = 0; i < stripes; ++i) {
            // i * L / n without overflow for any L below 2^63.
            auto split = [&](int64_t k) {
                return int64_t((static_cast<unsigned __int128>(length) * uint64_t(k)) / uint64_t(stripes));
            };
            parts[size_t(i)].from = split(i);
            parts[size_t(i)].to = split(i + 1);
            int rc = platform::createTempFile(folder.c_str(), ".zpack-", ".part", &parts[size_t(i)].file);
            if (rc)
                parts[size_t(i)].failed = "cannot create a file in " + folder + ": " + reason(rc);
        }
    }
    ~StripeJob() {
        for (const Part& part : parts)
            if (!part.file.empty())
                platform::removeFile(part.file.c_str());
    }
    void run(std::atomic<int>*, std::atomic<int>*, int threadIndex, int) override {
        Part& part = parts[size_t(threadIndex)];
        if (!part.failed.empty())
            return;
        platform::File file;
        if (int rc = file.open(part.file.c_str(), platform::OpenWrite | platform::OpenTruncate)) {
            part.failed = "cannot write " + part.file + ": " + reason(rc);
            return;
        }
        part.failed = deflateRange(segments, part.from, part.to, level, file, &part.size);
        int closed = file.close();
        if (part.failed.empty() && closed)
            part.failed = "cannot write " + part.file + ": " + reason(closed);
    }
    const char* getName() override { return "zpack stripes"; }

    struct Part {
        int64_t from = 0, to = 0, size = 0;
        std::string file;
        std::string failed;
    };
    const std::vector<Segment>& segments;
    int64_t length;
    int level;
    std::vector<Part> parts;
};

// Appends the content of the file at path to out.
int appendFile(const std::string& path, platform::File& out) {
    SourceReader in;
    if (int rc = in.open(path))
        return rc;
    for (int64_t at = 0;;) {
        int64_t got = 0;
        if (int rc = in.read(at, SourceReader::piece, &got))
            return rc;
        if (got == 0)
            return 0;
        if (int rc = out.write(in.data(), got))
            return rc;
        at += got;
    }
}

// Writes the payload (its header, then the cabinet or the stream of files
// each deflated on its own) at the end of out; an empty text, or what failed.
std::string writePayload(const StreamPlan& plan, const Options& o, const std::string& folder, platform::File& out,
                         int64_t* payloadSize) {
    int64_t start = out.size();
    std::string header = plan.payloadHeader();
    if (int rc = out.write(header.data(), int64_t(header.size())))
        return "cannot write the payload: " + reason(rc);
    const int64_t length = plan.streamLength();
    if (o.solid) {
        // More chunks than a reader accepts, or empty chunks beside full
        // ones, would make a cabinet that no reader takes.
        int64_t n = std::min<int64_t>(o.threads, cabinet::MaxChunks);
        n = std::max<int64_t>(1, std::min(n, length));
        progress.show("compressing " + megabytes(length) + " in " + counted(n, "chunk", "chunks"), true);
        StripeJob job(plan.segments, length, int(n), o.level, folder);
        OrvoUtils::ThreadManager* manager = OrvoUtils::createThreadManager();
        if (!manager)
            return "cannot start the compressing threads";
        bytesDone = 0;
        struct Shown : OrvoUtils::ProgressReporter {
            int64_t total;
            bool canProcessEvents() override { return true; }
            void processEvents() override {
                progress.show("compressing " + megabytes(bytesDone.load()) + " of " + megabytes(total));
            }
        } shown;
        shown.total = length;
        manager->run(int(n), &job, &shown, false);
        OrvoUtils::destroyThreadManager(manager);
        for (const StripeJob::Part& part : job.parts)
            if (!part.failed.empty())
                return part.failed;
        // The header, the chunk table, then the chunks in order.
        std::vector<uint8_t> head(size_t(cabinet::HeaderSize + cabinet::ChunkRecordSize * n));
        std::memcpy(head.data(), "ZuvarAD", 8);
        littleendian::writeInt32(head.data() + 8, cabinet::KindZlib);
        littleendian::writeInt32(head.data() + 12, cabinet::Version);
        littleendian::writeInt32(head.data() + 16, int32_t(n));
        int64_t offset = int64_t(head.size());
        for (int i = 0; i < n; ++i) {
            const StripeJob::Part& part = job.parts[size_t(i)];
            uint8_t* record = head.data() + cabinet::HeaderSize + cabinet::ChunkRecordSize * i;
            littleendian::writeInt64(record, part.from);
            littleendian::writeInt64(record + 8, part.to - part.from);
            littleendian::writeInt64(record + 16, offset);
            littleendian::writeInt64(record + 24, part.size);
            offset += part.size;
        }
        if (int rc = out.write(head.data(), int64_t(head.size())))
            return "cannot write the payload: " + reason(rc);
        for (const StripeJob::Part& part : job.parts)
            if (int rc = appendFile(part.file, out))
                return "cannot copy the compressed data of " + part.file + ": " + reason(rc);
    } else {
        // Each file deflated on its own behind its header, whose stored
        // size is set once it is known.
        int done = 0;
        for (size_t i = 0; i < plan.segments.size(); ++i) {
            const Segment& s = plan.segments[i];
            if (s.path.empty()) {
                if (int rc = out.write(s.bytes.data(), int64_t(s.bytes.size())))
                    return "cannot write the payload: " + reason(rc);
                continue;
            }
            progress.show("compressing " + std::to_string(done++) + " files, " + megabytes(bytesDone.load()) +
                          " of " + megabytes(plan.bytesIn));
            int64_t headerAt = out.size() - payload::FileHeaderSize;
            int64_t stored = 0;
            std::string failed = deflateRange({s}, 0, s.length, o.level, out, &stored);
            if (!failed.empty())
                return failed;
            uint8_t size[8];
            littleendian::writeInt64(size, stored);
            int64_t end = out.size();
            int rc = out.seek(headerAt + 12, 0);
            if (rc == 0)
                rc = out.write(size, 8);
            if (rc == 0)
                rc = out.seek(end, 0);
            if (rc)
                return "cannot write the payload: " + reason(rc);
        }
    }
    for (const Segment& s : plan.segments) {
        std::string changed = s.path.empty() ? "" : changedSource(s);
        if (!changed.empty())
            return changed;
    }
    *payloadSize = out.size() - start;
    return "";
}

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

// The unpacked payload offset slot, built at run time so that this tool
// never holds it itself.
std::string slotPattern() {
    std::string pattern = std::string("_BIN") + "ARYIMAGEOFFSET_";
    pattern.push_back('\0');
    return pattern;
}

// Position of the unpacked offset slot in the program at path, -1 when
// there is not exactly one, and the program's size; an empty text, or what
// failed. The program is read a piece at a time: held whole, tens of
// megabytes would be written into fresh memory for one search.
std::string findSlot(const std::string& path, int64_t* slot, int64_t* size) {
    const std::string pattern = slotPattern();
    platform::File file;
    if (int rc = file.open(path.c_str(), platform::OpenRead))
        return "cannot read " + path + ": " + reason(rc);
    // What a piece ends with that may begin the pattern is kept before the
    // next one.
    const size_t keep = pattern.size() - 1;
    std::unique_ptr<char[]> buffer(new char[keep + size_t(SourceReader::piece)]);
    size_t held = 0;
    int64_t start = 0;  // the program's offset of buffer[0]
    int found = 0;
    *slot = -1;
    for (;;) {
        int64_t got = 0;
        if (int rc = file.read(buffer.get() + held, SourceReader::piece, &got))
            return "cannot read " + path + ": " + reason(rc);
        if (got == 0)
            break;
        const std::string_view text(buffer.get(), held + size_t(got));
        for (size_t at = text.find(pattern); at != std::string_view::npos; at = text.find(pattern, at + 1)) {
            *slot = start + int64_t(at);
            ++found;
        }
        const size_t carried = std::min(keep, text.size());
        std::memmove(buffer.get(), buffer.get() + text.size() - carried, carried);
        start += int64_t(text.size() - carried);
        held = carried;
    }
    if (found != 1)
        *slot = -1;
    *size = start + int64_t(held);
    return "";
}

// Patches the offset slot of the copy of the program at path (the copy must
// still be the program that was read) and appends the payload; the file is
// on the disk when this returns 0.
std::string patchAndAppend(const std::string& path, int64_t programSize, int64_t slot, const StreamPlan& plan,
                           const Options& o, int64_t* payloadSize) {
    platform::File f;
    int rc = f.open(path.c_str(), platform::OpenRead | platform::OpenWrite);
    if (rc == 0 && f.size() != programSize)
        return o.exe + " changed while it was packed";
    std::string pattern = slotPattern();
    std::string atSlot(pattern.size(), '\0');
    int64_t got = 0;
    if (rc == 0)
        rc = f.readAt(slot, &atSlot[0], int64_t(atSlot.size()), &got);
    if (rc == 0 && atSlot != pattern)
        return o.exe + " changed while it was packed";
    uint8_t offset[4];
    littleendian::writeInt32(offset, int32_t(programSize));
    if (rc == 0)
        rc = f.seek(slot, 0);
    if (rc == 0)
        rc = f.write(offset, 4);
    if (rc == 0)
        rc = f.seek(0, 2);
    if (rc)
        return "cannot write " + path + ": " + reason(rc);
    std::string failed = writePayload(plan, o, folderOf(path), f, payloadSize);
    if (!failed.empty())
        return failed;
    rc = f.flush();
    int closed = f.close();
    if (rc || closed)
        return "cannot write " + path + ": " + reason(rc ? rc : closed);
    return "";
}

int writePacked(const Options& o, const StreamPlan& plan, int64_t* payloadSize) {
    int64_t slot = -1, programSize = 0;
    std::string unread = findSlot(o.exe, &slot, &programSize);
    if (!unread.empty())
        return fail(unread);
    if (slot < 0)
        return fail(o.exe + " has no single unpacked payload offset slot");
    if (programSize > 0x7fffffff)
        return fail(o.exe + " is too large for a payload offset");
    std::string temp;
    if (int rc = platform::createTempFile(folderOf(o.out).c_str(), ".zpack-", ".new", &temp))
        return fail("cannot create a file in " + folderOf(o.out) + ": " + reason(rc));
    // The copy keeps the program's permissions.
    std::string failed;
    if (int rc = platform::copyFileContent(o.exe.c_str(), temp.c_str(), false))
        failed = "cannot copy " + o.exe + " to " + temp + ": " + reason(rc);
    if (failed.empty())
        failed = patchAndAppend(temp, programSize, slot, plan, o, payloadSize);
    if (failed.empty()) {
        progress.show("writing the integrity record", true);
        int rc = OrvoUtils::appendInstallerChecksum(temp.c_str());
        platform::File written;
        if (rc == 0 && (rc = written.open(temp.c_str(), platform::OpenRead)) == 0)
            rc = written.flush();
        if (rc)
            failed = "cannot append the integrity record to " + temp + ": " + reason(rc);
    }
    if (failed.empty()) {
        if (int rc = platform::renamePath(temp.c_str(), o.out.c_str()))
            failed = "cannot rename " + temp + " to " + o.out + ": " + reason(rc);
    }
    if (!failed.empty()) {
        platform::removeFile(temp.c_str());
        return fail(failed);
    }
    return 0;
}

// The bare payload, written beside its place and renamed over it whole,
// with the permissions of a regular file there (less set-id bits and write
// permission for everyone; a link there lends it none).
int writeBare(const Options& o, const StreamPlan& plan, int64_t* payloadSize) {
    std::string temp;
    if (int rc = platform::createSiblingFile(o.bin.c_str(), -1, &temp,
                                             platform::OpenNoRiskyKeptBits | platform::OpenNoKeptBitsThroughLink))
        return fail("cannot create a file in " + folderOf(o.bin) + ": " + reason(rc));
    platform::File f;
    std::string failed;
    if (int rc = f.open(temp.c_str(), platform::OpenWrite))
        failed = "cannot write " + temp + ": " + reason(rc);
    if (failed.empty())
        failed = writePayload(plan, o, folderOf(o.bin), f, payloadSize);
    if (failed.empty()) {
        int rc = f.flush();
        int closed = f.close();
        if (rc || closed)
            failed = "cannot write " + temp + ": " + reason(rc ? rc : closed);
    }
    if (failed.empty()) {
        if (int rc = platform::renamePath(temp.c_str(), o.bin.c_str()))
            failed = "cannot write " + o.bin + ": " + reason(rc);
    }
    if (!failed.empty()) {
        platform::removeFile(temp.c_str());
        return fail(failed);
    }
    return 0;
}

}  // namespace

static int pack(int argc, char** argv) {
    // A relative root would name another machine in a process started in
    // another folder.
    std::string unsettled;
    if (platform::settleSystemRoot(&unsettled) != 0) {
        std::fprintf(stderr, "%s: %s\n", "zpack", unsettled.c_str());
        return 1;
    }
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
    std::vector<Entry> files;
    std::string failed;
    if (int rc = collect(o.in, "", &files, &failed))
        return fail("cannot list " + failed + ": " + reason(rc));
    warnOfLinksOutside(o.in, files);
    entries.insert(entries.end(), files.begin(), files.end());

    int64_t bytesTotal = 0;
    for (const Entry& e : entries)
        bytesTotal += e.size;
    StreamPlan plan(o.solid);
    int done = 0;
    for (const Entry& e : entries) {
        progress.show("reading " + std::to_string(done) + " of " + counted(int64_t(entries.size()), "file", "files") +
                      ", " + megabytes(bytesDone.load()) + " of " + megabytes(bytesTotal));
        if (!plan.add(e))
            return 1;
        ++done;
    }
    std::vector<NamedFile> named;
    if (!o.xml.empty() && !describedFiles(o.xml, &named))
        return 1;
    for (const NamedFile& f : named) {
        std::string own = aliasOf(f.text);
        if (!plan.hasAlias(own)) {
            warn("the description names " + f.text + ", which is not in " + o.in);
            continue;
        }
        if (!f.alias.empty() && !plan.hasAlias(f.alias) && !plan.addAlias(f.alias, own))
            return 1;
    }
    for (const auto& a : o.aliases)
        if (!plan.addAlias(a.first, a.second))
            return 1;
    plan.end();

    const std::string& output = o.bin.empty() ? o.out : o.bin;
    bytesDone = 0;
    int64_t payloadSize = 0;
    if (!o.bin.empty()) {
        if (int rc = writeBare(o, plan, &payloadSize))
            return rc;
    } else {
        if (int rc = writePacked(o, plan, &payloadSize))
            return rc;
    }
    progress.clear();
    std::printf("zpack: %s and %s, %lld bytes in, %lld bytes of payload out: %s\n",
                counted(int64_t(entries.size()), "file", "files").c_str(),
                counted(plan.aliasCount, "alias", "aliases").c_str(), static_cast<long long>(plan.bytesIn),
                static_cast<long long>(payloadSize), output.c_str());
    return 0;
}

int main(int argc, char** argv) {
    // A description too large for the memory left is refused, not a crash.
    try {
        return pack(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "zpack: out of memory\n");
        return 1;
    }
}
