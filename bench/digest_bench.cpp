// The module's MD5 beside OpenSSL's on the same 64 MiB. OpenSSL is linked
// into the benchmark only, as the reference; the module never uses it.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "thread_clock.h"
#include "util/digest.h"

namespace {

constexpr size_t kInputBytes = size_t(64) << 20;

const std::vector<uint8_t>& input() {
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> data(kInputBytes);
        uint32_t x = 0x12345678u;
        for (uint8_t& byte : data) {
            x = x * 1103515245u + 12345u;
            byte = uint8_t(x >> 24);
        }
        return data;
    }();
    return bytes;
}

void DigestOf64MiB(benchmark::State& state) {
    const std::vector<uint8_t>& data = input();
    kx::DigestState digest;
    for (auto _ : state) {
        kx::digest_of(digest, data.data(), data.size(), 0);
        benchmark::DoNotOptimize(digest.digest);
    }
    // Both must compute the same function for the comparison to mean anything.
    uint8_t reference[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), reference, &length, EVP_md5(), nullptr) != 1 ||
        length != kx::kDigestBytes || std::memcmp(reference, digest.digest, kx::kDigestBytes) != 0) {
        state.SkipWithError("digest differs from OpenSSL's MD5");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(DigestOf64MiB)->Unit(benchmark::kMillisecond);

void OpenSslMd5Of64MiB(benchmark::State& state) {
    const std::vector<uint8_t>& data = input();
    const EVP_MD* md5 = EVP_md5();
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (auto _ : state) {
        if (EVP_Digest(data.data(), data.size(), digest, &length, md5, nullptr) != 1) {
            state.SkipWithError("EVP_Digest failed");
            break;
        }
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(OpenSslMd5Of64MiB)->Unit(benchmark::kMillisecond);

// The same 64 MiB through both in alternating pieces of 1 MiB, so that both
// see the same machine: on a shared machine the speed of a core changes from
// one second to the next. Counters: MB/s of thread CPU time of each and the
// module's share of OpenSSL's speed ("ratio").
void DigestBesideOpenSsl(benchmark::State& state) {
    constexpr size_t kPiece = size_t(1) << 20;
    const std::vector<uint8_t>& data = input();
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    double own_seconds = 0, openssl_seconds = 0;
    bool same = true;
    for (auto _ : state) {
        kx::DigestState own;
        kx::digest_begin(own, 0);
        EVP_DigestInit_ex(context, EVP_md5(), nullptr);
        for (size_t at = 0; at < data.size(); at += kPiece) {
            const double t0 = kx::bench::thread_seconds();
            kx::digest_add(own, data.data() + at, kPiece);
            const double t1 = kx::bench::thread_seconds();
            EVP_DigestUpdate(context, data.data() + at, kPiece);
            const double t2 = kx::bench::thread_seconds();
            own_seconds += t1 - t0;
            openssl_seconds += t2 - t1;
        }
        kx::digest_end(own);
        uint8_t reference[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(context, reference, &length);
        same = same && length == kx::kDigestBytes && std::memcmp(reference, own.digest, kx::kDigestBytes) == 0;
    }
    EVP_MD_CTX_free(context);
    if (!same) state.SkipWithError("digest differs from OpenSSL's MD5");
    const double bytes = double(state.iterations()) * double(data.size());
    state.counters["own_MBps"] = bytes / own_seconds / 1e6;
    state.counters["openssl_MBps"] = bytes / openssl_seconds / 1e6;
    state.counters["ratio"] = openssl_seconds / own_seconds;
}
BENCHMARK(DigestBesideOpenSsl)->Unit(benchmark::kMillisecond);

}  // namespace
