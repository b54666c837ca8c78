// The markup parser with its plain-text translator, and the RTF reader, on
// about 1 MB of generated text each, against a memchr pass over the same
// bytes as the floor.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "installer/ui/textformats/markupdocument.h"
#include "installer/ui/textformats/plaintexttranslator.h"
#include "installer/ui/textformats/rtftextconverter.h"

namespace {

// Each text grows by whole blocks until it reaches at least 1,048,576 bytes, so it ends a little
// past this.
const size_t targetSize = 1 << 20;

const std::string& markupText() {
    // Built on the first call and kept for the run; an empty string means not yet built.
    static std::string text;
    if (text.empty()) {
        const char* block =
            "# Licence\n\nThe *software* is provided **as is**, without warranty of any kind,\n"
            "express or implied, including but not limited to the warranties of\n"
            "merchantability.\n\n- first item\n- second item\n    - nested item with more words\n"
            "- third item\n\n1. one\n2. two\n\n> quoted text\n> continues here\n\n";
        while (text.size() < targetSize)
            text += block;
    }
    return text;
}

// Only nested quotes, eight levels on every line, set against the mixed markup of markupText.
const std::string& deepQuotes() {
    static std::string text;
    if (text.empty()) {
        while (text.size() < targetSize)
            text += "> > > > > > > > deep\n";
    }
    return text;
}

const std::string& rtfText() {
    static std::string text;
    if (text.empty()) {
        // The header opens the outer group that the brace after the loop closes, and holds one
        // font table and one colour table before the repeated paragraphs.
        text = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red0\\green0\\blue255;}";
        const char* block =
            "\\pard\\qj\\li720 The \\b software\\b0  is provided \\ldblquote as is\\rdblquote , without "
            "warranty of any kind \\'a9 2024, express or \\i implied\\i0 .\\par ";
        while (text.size() < targetSize)
            text += block;
        text += "}";
    }
    return text;
}

void markupToPlainText(benchmark::State& state, const std::string& text) {
    PlainTextOptions plain;
    plain.flags = PlainTextIndentLists | PlainTextWrap | PlainTextCollect;
    plain.indentChar = ' ';
    plain.indentWidth = 2;
    plain.lineWidth = 78;
    MarkupOptions options;
    options.joinChar = ' ';
    // Document and translator are built inside the loop, so each iteration pays their setup along
    // with the parse and the translation.
    for (auto _ : state) {
        MarkupDocument document(options);
        benchmark::DoNotOptimize(document.parse(text.c_str()));
        InstallerPlainTextTranslator translator(plain);
        document.translate(translator);
        benchmark::DoNotOptimize(translator.getResult());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_MarkupToPlainText(benchmark::State& state) { markupToPlainText(state, markupText()); }
void BM_MarkupDeepQuotes(benchmark::State& state) { markupToPlainText(state, deepQuotes()); }

void BM_RtfToText(benchmark::State& state) {
    const std::string& text = rtfText();
    // The argument is passed as the width; the benchmark runs at 0 and at 78.
    const int width = static_cast<int>(state.range(0));
    for (auto _ : state) {
        RtfTextConverter converter;
        benchmark::DoNotOptimize(converter.parse(text.c_str(), 2, width));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// One pass that only finds each backslash, as a lower bound on the cost of reading the same bytes.
void BM_MemchrFloor(benchmark::State& state) {
    const std::string& text = rtfText();
    for (auto _ : state) {
        size_t count = 0;
        // The remaining length is taken from p each time, so the search never runs past the end,
        // and ++p steps over the backslash just found; the count is every backslash in the RTF
        // text.
        for (const char* p = text.c_str(); (p = static_cast<const char*>(std::memchr(p, '\\', text.c_str() + text.size() - p))); ++p)
            ++count;
        benchmark::DoNotOptimize(count);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

}  // namespace

BENCHMARK(BM_MarkupToPlainText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarkupDeepQuotes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RtfToText)->Arg(0)->Arg(78)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemchrFloor)->Unit(benchmark::kMillisecond);
