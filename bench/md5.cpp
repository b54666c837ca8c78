// Our MD5 against OpenSSL's on the same 256 MiB, in one run; the counters
// show bytes per second, and the last benchmark reports our share of
// OpenSSL's rate.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "bench/randombytes.h"
#include "utils/md5.h"

namespace {

const size_t totalBytes = size_t(256) << 20;
const size_t pieceBytes = size_t(1) << 20;

const std::vector<uint8_t>& input() {
    static std::vector<uint8_t> data = benchsupport::randomBytes(totalBytes);
    return data;
}

void ours(uint8_t digest[16]) {
    const std::vector<uint8_t>& data = input();
    OrvoUtils::MD5 md5;
    for (size_t at = 0; at < data.size(); at += pieceBytes)
        md5.update(data.data() + at, pieceBytes);
    md5.final(digest);
}

void openssl(uint8_t digest[16]) {
    const std::vector<uint8_t>& data = input();
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_md5(), nullptr);
    for (size_t at = 0; at < data.size(); at += pieceBytes)
        EVP_DigestUpdate(context, data.data() + at, pieceBytes);
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    EVP_MD_CTX_free(context);
}

template <void (*Digest)(uint8_t*)>
void BM_Md5(benchmark::State& state) {
    input();
    uint8_t digest[16];
    for (auto _ : state) {
        Digest(digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * totalBytes));
}
BENCHMARK_TEMPLATE(BM_Md5, ours)->Name("Md5/ours/256MiB")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Md5, openssl)->Name("Md5/openssl/256MiB")->Unit(benchmark::kMillisecond);

double secondsOf(void (*digest)(uint8_t*)) {
    uint8_t d[16];
    auto start = std::chrono::steady_clock::now();
    digest(d);
    benchmark::DoNotOptimize(d);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Alternates the two so that both see the same machine state; the best of
// each is compared.
void BM_Md5RateRatio(benchmark::State& state) {
    input();
    double bestOurs = 1e9, bestOpenssl = 1e9;
    for (auto _ : state) {
        bestOurs = std::min(bestOurs, secondsOf(ours));
        bestOpenssl = std::min(bestOpenssl, secondsOf(openssl));
    }
    state.counters["ours_per_openssl"] = bestOpenssl / bestOurs;
}
BENCHMARK(BM_Md5RateRatio)->Name("Md5/ratio")->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
