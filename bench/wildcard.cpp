// The wildcard matcher against the C library's fnmatch on the same patterns
// and path names (separator "\" for ours, "/" for fnmatch).
#include <benchmark/benchmark.h>
#include <fnmatch.h>

#include <string>
#include <utility>
#include <vector>

#include "utils/wildcard.h"

namespace {

struct Case {
    std::string pattern, text;
};

// With native false the cases keep the matcher's form, whose separators are escaped backslashes;
// with native true they take fnmatch's form.
std::vector<Case> cases(bool native) {
    const std::vector<std::pair<const char*, const char*>> raw = {
        {"*.txt", "readme.txt"},
        {"*.txt", "a_rather_long_file_name_without_the_extension.dat"},
        {"C:\\\\Program Files\\\\*\\\\bin\\\\*.dll", "C:\\Program Files\\Product\\bin\\openvdbio.dll"},
        {"*a*b*c*d", "xaxbxcxexaxbxcxexaxbxcxexaxbxcxexaxbxcxed"},
        {"[a-z]?[!0-9]*", "ab_cdefghijklmnopqrstuvwxyz"},
        {"*cache*\\\\frame_[0-9][0-9][0-9][0-9].quv", "D:\\sim\\cache_v2\\frame_0042.quv"},
    };
    std::vector<Case> out;
    for (const auto& r : raw) {
        Case c{r.first, r.second};
        if (native) {
            // Escaped separators become "/", text separators too.
            std::string p;
            for (size_t i = 0; i < c.pattern.size(); ++i) {
                // A doubled backslash in the pattern is one escaped separator, so the pair becomes
                // one '/': C:\\Program turns into C:/Program. The bound check copies a lone final
                // backslash as it is.
                if (c.pattern[i] == '\\' && i + 1 < c.pattern.size() && c.pattern[i + 1] == '\\') {
                    p += '/';
                    ++i;
                } else {
                    p += c.pattern[i];
                }
            }
            c.pattern = p;
            for (char& ch : c.text)
                if (ch == '\\')
                    ch = '/';
        }
        out.push_back(c);
    }
    return out;
}

void wildcardMatchAll(benchmark::State& state) {
    // The cases are built once, outside the loop, so the conversion is not timed.
    const std::vector<Case> all = cases(false);
    for (auto _ : state)
        for (const Case& c : all)
            benchmark::DoNotOptimize(OrvoUtils::wildcardMatch(c.pattern.c_str(), c.text.c_str(),
                                                              OrvoUtils::WildcardPathName | OrvoUtils::WildcardPeriod));
    // Items count each match, six cases per iteration.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(all.size()));
}

void fnmatchAll(benchmark::State& state) {
    const std::vector<Case> all = cases(true);
    // FNM_PATHNAME keeps wildcards from matching '/', and FNM_PERIOD makes a leading period need
    // an explicit match; they pair with the flags passed to ours.
    for (auto _ : state)
        for (const Case& c : all)
            benchmark::DoNotOptimize(fnmatch(c.pattern.c_str(), c.text.c_str(), FNM_PATHNAME | FNM_PERIOD));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(all.size()));
}

}  // namespace

// The two benchmarks differ only in the matcher and in the form of the cases, so their items per
// second compare directly.
BENCHMARK(wildcardMatchAll);
BENCHMARK(fnmatchAll);
