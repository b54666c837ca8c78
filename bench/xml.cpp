// Parsing a large document (about 1 MB, 10,000 elements): PXML against expat
// in the same run. BM_PXMLAgainstExpat reports PXML's time over expat's;
// BM_CommentedTextAgainstExpat does the same for one 4 MB text that comments
// interrupt every 2049 bytes. BM_DescriptionOfManyFiles builds and destroys
// the document of an installation description of 100,000 files once, in
// memory the process has not used yet, as an installation does.
#include <benchmark/benchmark.h>
#include <expat.h>

#include <cstdio>
#include <memory>
#include <string>

#include "foundation/pstream.h"
#include "foundation/pxml.h"
#include "platform/system.h"

namespace {

// 2000 entries of five elements each, with attributes, entities and comments.
const std::string& document() {
    // Built once, on the first call, and the same string is returned by every later call; the
    // first call comes before any timed loop.
    static const std::string text = [] {
        std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- generated catalogue -->\n<catalog>\n";
        char line[1024];
        for (int i = 0; i < 2000; ++i) {
            // Each entry holds five elements (entry, title, description, code, note) and one
            // comment. An i divisible by 3 gets type "special" and the rest "regular", and i % 28
            // + 1 keeps the last attribute's two digits between 01 and 28.
            std::snprintf(line, sizeof line,
                          "  <entry id=\"%d\" name=\"entry-%05d\" type=\"%s\" lang=\"en\">\n"
                          "    <title>Title of entry number %d &amp; friends</title>\n"
                          "    <description>A longer description of entry %d that runs on for a while, "
                          "with enough words to look like a real text of the catalogue, and then some more words "
                          "so that the whole document comes to about one megabyte. &lt;b&gt;</description>\n"
                          "    <code>%08X</code>\n"
                          "    <!-- note follows -->\n"
                          "    <note author=\"someone\" date=\"2024-01-%02d\">checked</note>\n"
                          "  </entry>\n",
                          i, i, i % 3 ? "regular" : "special", i, i, static_cast<unsigned>(i) * 2654435761u, i % 28 + 1);
            s += line;
        }
        s += "</catalog>\n";
        return s;
    }();
    return text;
}

// One element whose text is cut into pieces by empty comments.
const std::string& commentedText() {
    static const std::string text = [] {
        // Each round adds 2049 bytes of text and a 7-byte empty comment, 2056 bytes in all.
        // Starting from the 7 bytes of "<value>", it takes 2041 rounds to pass 4 MiB (4,194,304),
        // ending at 4,196,303 bytes before the closing tag.
        const std::string piece(2049, 't');
        std::string s = "<value>";
        while (s.size() < (4u << 20))
            s += piece + "<!---->";
        s += "</value>\n";
        return s;
    }();
    return text;
}

int parsePXML(const std::string& text) {
    PBufStream stream;
    OrvoUtils::ErrorRef e;
    // SetBuffer takes a non-const pointer, hence the const_cast.
    stream.SetBuffer(e, const_cast<char*>(text.data()), static_cast<int64_t>(text.size()));
    PXML doc;
    doc.ParseStreamStrict(e, &stream, PXML::AllChecks);
    // Gives -1 when either call set the error reference, otherwise the document's Count().
    return e ? -1 : doc.Count();
}

// Filled by the expat callbacks through the user-data pointer; only elements is returned, and
// characters is summed but not returned.
struct ExpatCounts {
    int elements = 0;
    long characters = 0;
};

int parseExpat(const std::string& text) {
    ExpatCounts counts;
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetUserData(parser, &counts);
    XML_SetElementHandler(
        parser, [](void* d, const XML_Char*, const XML_Char**) { ++static_cast<ExpatCounts*>(d)->elements; },
        [](void*, const XML_Char*) {});
    XML_SetCharacterDataHandler(parser, [](void* d, const XML_Char*, int n) { static_cast<ExpatCounts*>(d)->characters += n; });
    // The whole text goes in one call marked final; its size is cast to int, so it must stay below
    // INT_MAX bytes.
    bool ok = XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    return ok ? counts.elements : -1;
}

void BM_PXMLParse(benchmark::State& state) {
    const std::string& text = document();
    // DoNotOptimize keeps each result, so the parse cannot be dropped as unused.
    for (auto _ : state)
        benchmark::DoNotOptimize(parsePXML(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    // One more parse, outside the timed loop, fills the elements counter, so a run whose parse
    // failed shows -1 there.
    state.counters["elements"] = parsePXML(text);
}

void BM_ExpatParse(benchmark::State& state) {
    const std::string& text = document();
    for (auto _ : state)
        benchmark::DoNotOptimize(parseExpat(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    // For document(), expat counts 10,001 start tags: catalog, plus five for each of the 2000
    // entries.
    state.counters["elements"] = parseExpat(text);
}

// Alternates the two parsers and reports the ratio of their total times.
void ratioAgainstExpat(benchmark::State& state, const std::string& text) {
    // Each iteration times PXML and then expat on the same text back to back, so both share
    // whatever state the machine is in. These sums are kept apart from the framework's own time,
    // which covers both parses.
    int64_t ours = 0, theirs = 0;
    for (auto _ : state) {
        int64_t t0 = platform::monotonicNanoseconds();
        benchmark::DoNotOptimize(parsePXML(text));
        int64_t t1 = platform::monotonicNanoseconds();
        benchmark::DoNotOptimize(parseExpat(text));
        int64_t t2 = platform::monotonicNanoseconds();
        ours += t1 - t0;
        theirs += t2 - t1;
    }
    state.counters["bytes"] = static_cast<double>(text.size());
    // A ratio above 1 means PXML took longer in total; for example, 30 ms against 20 ms gives 1.5.
    // When no expat time was measured, 0 is reported instead of dividing by zero.
    state.counters["ratio"] = theirs > 0 ? static_cast<double>(ours) / static_cast<double>(theirs) : 0.0;
}

void BM_PXMLAgainstExpat(benchmark::State& state) { ratioAgainstExpat(state, document()); }

// A file set of 100,000 entries of one attribute each, in 100 folders.
std::string descriptionOfManyFiles() {
    std::string s = "<ZelanGroupInstallation><FileSet Name=\"Main\">\n";
    for (int i = 0; i < 100000; ++i) {
        // i % 100 spreads the files over folders d0 to d99; i = 123 gives <FN
        // Dest="[INSTALLDIR]\d23">d23/f123.txt</FN>.
        std::string dir = "d" + std::to_string(i % 100);
        s += "<FN Dest=\"[INSTALLDIR]\\" + dir + "\">" + dir + "/f" + std::to_string(i) + ".txt</FN>\n";
    }
    return s + "</FileSet></ZelanGroupInstallation>\n";
}

void BM_DescriptionOfManyFiles(benchmark::State& state) {
    // Built before the loop, so only parsing and destruction fall inside the timed spans.
    const std::string text = descriptionOfManyFiles();
    double parse = 0, destroy = 0;
    for (auto _ : state) {
        int64_t t0 = platform::monotonicNanoseconds();
        auto doc = std::make_unique<PXML>();
        OrvoUtils::ErrorRef e;
        doc->ParseTextStrict(e, text.data(), static_cast<int64_t>(text.size()), PXML::AllChecks);
        int64_t t1 = platform::monotonicNanoseconds();
        // 100,002 is the 100,000 FN elements plus FileSet and the root. On an error or any other
        // count, the run stops with an error instead of timing a broken document.
        if (e || doc->Count() != 100002) {
            state.SkipWithError("the description did not parse");
            return;
        }
        // Destroying the whole tree is timed on its own, between t1 and t2.
        doc.reset();
        int64_t t2 = platform::monotonicNanoseconds();
        parse += double(t1 - t0) / 1e6;
        destroy += double(t2 - t1) / 1e6;
    }
    state.counters["bytes"] = static_cast<double>(text.size());
    // With Iterations(1), these averages are the single run's times in milliseconds.
    state.counters["parse_ms"] = parse / double(state.iterations());
    state.counters["destroy_ms"] = destroy / double(state.iterations());
}

void BM_CommentedTextAgainstExpat(benchmark::State& state) { ratioAgainstExpat(state, commentedText()); }

}  // namespace

BENCHMARK(BM_PXMLParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExpatParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PXMLAgainstExpat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommentedTextAgainstExpat)->Unit(benchmark::kMillisecond);
// Once: later runs would reuse the memory the first one freed.
BENCHMARK(BM_DescriptionOfManyFiles)->Iterations(1)->Unit(benchmark::kMillisecond);
