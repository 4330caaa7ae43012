// SHA-1 throughput over buffer sizes (compare with `openssl speed sha1`), and one RSA-1024
// verify and sign with the test key, as the project-file verifier and signer run them.
#include "system/vcrypto.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace Vesk;

namespace {

VString testKey(const char* name)
{
    std::ifstream in(std::string(QX_SOURCE_DIR) + "/tests/data/crypto/" + name);
    std::stringstream s;
    s << in.rdbuf();
    return VString(s.str().c_str());
}

void BM_Sha1(benchmark::State& state)
{
    const std::vector<unsigned char> data(static_cast<size_t>(state.range(0)), 0x5A);
    unsigned char digest[20];
    for (auto _ : state) {
        VSHA::hash(data.data(), static_cast<int>(data.size()), digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
// The block sizes `openssl speed sha1` reports.
BENCHMARK(BM_Sha1)->Arg(16)->Arg(64)->Arg(256)->Arg(1024)->Arg(8192)->Arg(16384);

void BM_RsaVerify1024(benchmark::State& state)
{
    VRSA rsa;
    rsa.setPublicKey(testKey("pub_spki.b64"));
    const VString signature = testKey("message.sig.b64");
    const std::string message = "Vesk Zintra project text to be signed.\n";
    if (!rsa.verify(message.data(), static_cast<int>(message.size()), signature))
        state.SkipWithError("test key or signature missing");
    for (auto _ : state)
        benchmark::DoNotOptimize(rsa.verify(message.data(), static_cast<int>(message.size()), signature));
}
BENCHMARK(BM_RsaVerify1024)->Unit(benchmark::kMicrosecond);

void BM_RsaSign1024(benchmark::State& state)
{
    VRSA rsa;
    rsa.setPrivateKey(testKey("key_pkcs1.b64"));
    const std::string message = "Vesk Zintra project text to be signed.\n";
    if (rsa.sign(message.data(), static_cast<int>(message.size())).isEmpty())
        state.SkipWithError("test key missing");
    for (auto _ : state)
        benchmark::DoNotOptimize(rsa.sign(message.data(), static_cast<int>(message.size())));
}
BENCHMARK(BM_RsaSign1024)->Unit(benchmark::kMillisecond);

} // namespace
