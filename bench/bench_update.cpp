// Updates: one check against an update server on loopback (the manifest request, its reading and
// the version decision), and the verification of a 100 MiB release in both signature forms beside
// libsodium's own hash of the same bytes, which every verification has to compute (the floor):
// BLAKE2b-512 for the prehashed form ("ED"), SHA-512 inside Ed25519 for the legacy form ("Ed").
//
// The signatures are made by the real minisign with the test key (tests/fixtures), so minisign must
// be installed. Run: build/bench/bench_update [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "loopback_http.hpp"
#include "shell/updater/updater.hpp"
#include "shell/updater/signature.hpp"
#include "update_test_support.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPayloadSize = std::size_t{100} << 20;

using update_test::base64;
using update_test::read_file;
using update_test::test_public_key;

// The 100 MiB release and its two signatures, made once.
struct Release {
    std::vector<std::uint8_t> payload;
    std::string prehashed; // base64 of the .minisig file, as a manifest carries it
    std::string legacy;

    static const Release& get() {
        static const Release release = make();
        return release;
    }

private:
    static Release make() {
        Release release;
        release.payload.resize(kPayloadSize);
        randombytes_buf(release.payload.data(), release.payload.size());
        const fs::path folder = fs::temp_directory_path() / ("qd-bench-update-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        const fs::path file = folder / "release.exe";
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(release.payload.data()), static_cast<std::streamsize>(kPayloadSize));
        const std::string key = (fs::path(QD_FIXTURES_DIR) / "update-test-ONLY-FOR-TESTS.minisign.key").string();
        for (bool legacy : {false, true}) {
            const fs::path signature = folder / (legacy ? "legacy.minisig" : "prehashed.minisig");
            const std::string command = "minisign -S " + std::string(legacy ? "-l " : "") + "-s '" + key + "' -m '" +
                                        file.string() + "' -x '" + signature.string() +
                                        "' -t 'version:1.0.0' > /dev/null 2>&1";
            if (std::system(command.c_str()) != 0) {
                std::fprintf(stderr, "bench_update: minisign could not sign the release\n");
                std::exit(1);
            }
            (legacy ? release.legacy : release.prehashed) = base64(read_file(signature));
        }
        fs::remove_all(folder);
        return release;
    }
};

void UpdateCheck(benchmark::State& state) {
    const std::string manifest =
        R"({"version":"0.1.4","notes":"n","pub_date":"2024-05-01T12:00:00Z","platforms":{"windows-x86_64":)"
        R"({"url":"https://download.quorvelane.example/q.exe","signature":"c2ln"}}})";
    testing_http::Server server([&](const testing_http::Request&) { return testing_http::ok(manifest); });
    shell::UpdaterConfig config;
    config.endpoints = {server.url("/channels/stable.json")};
    config.pubkey = test_public_key();
    const shell::Updater updater(config, *platform::Version::parse("0.1.4"));
    for (auto _ : state) {
        auto result = updater.check();
        if (!result || *result) state.SkipWithError("the check did not find the running version");
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(UpdateCheck)->Iterations(1)->Repetitions(100)->ReportAggregatesOnly(true)->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

void Verify(benchmark::State& state, bool legacy) {
    const Release& release = Release::get();
    const std::string key = test_public_key();
    for (auto _ : state) {
        auto verified = shell::updater::verify_release(key, legacy ? release.legacy : release.prehashed,
                                                       release.payload, "1.0.0");
        if (!verified) state.SkipWithError(verified.error().c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayloadSize));
}
void VerifyPrehashedED(benchmark::State& state) { Verify(state, false); }
void VerifyLegacyEd(benchmark::State& state) { Verify(state, true); }

// The floors: the hash each form must compute over the whole release.
void FloorBlake2b512(benchmark::State& state) {
    const Release& release = Release::get();
    unsigned char hash[crypto_generichash_BYTES_MAX];
    for (auto _ : state) {
        crypto_generichash(hash, sizeof hash, release.payload.data(), release.payload.size(), nullptr, 0);
        benchmark::DoNotOptimize(hash);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayloadSize));
}
void FloorSha512(benchmark::State& state) {
    const Release& release = Release::get();
    unsigned char hash[crypto_hash_sha512_BYTES];
    for (auto _ : state) {
        crypto_hash_sha512(hash, release.payload.data(), release.payload.size());
        benchmark::DoNotOptimize(hash);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayloadSize));
}

BENCHMARK(VerifyPrehashedED)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(FloorBlake2b512)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(VerifyLegacyEd)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(FloorSha512)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (sodium_init() < 0) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
