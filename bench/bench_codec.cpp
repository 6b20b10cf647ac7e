// Encode and decode through MsgCodec beside a hand-written big-endian packing of the same
// fields, measured in the same run. Prints messages per second for both, their ratio, and the
// heap allocations per message (counted in operator new).
//
// The raw baseline does what a sender or receiver without the codec would have to do: the
// encoder packs into a new heap buffer of the exact size (a message that outlives the call
// needs one); the decoder checks the header against the bytes held, takes the message into a
// receive buffer of its own (kept across messages, as the codec keeps its buffer), checks every
// length and copies the fields out into the caller's variables and buffer. Both sides of the
// decode thus do what a receiver does: DecodeFrom's copy into the codec's buffer stands for
// the socket read of a receive loop into its buffer, and the raw side's copy for the same read.
//
// VNW_BENCH_SMOKE=1 keeps each measurement short.
#include "protocol/FrmtCtrl.h"
#include "protocol/MsgCodec.h"
#include "protocol/MsgDef.h"

#include "bench/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

std::shared_ptr<const FrmtCtrl> Table()
{
    static const std::shared_ptr<const FrmtCtrl> table = MakeMessageTable();
    return table;
}

inline void Put32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
inline uint32_t Get32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline uint8_t* PutHeader(uint8_t* p, uint32_t length, uint32_t type)
{
    Put32(p, length);
    Put32(p + 4, type);
    Put32(p + 8, 0x01000000);
    return p + 12;
}
inline bool HeaderOk(const uint8_t* p, std::size_t size, uint32_t type)
{
    if (size < 12)
        return false;
    uint32_t length = Get32(p);
    uint32_t flags = Get32(p + 8) >> 24;
    return length >= 12 && length <= size && Get32(p + 4) == type && (flags == 1 || flags == 9);
}

const char* const kName = "Varnholt";
const char* const kPassword = "not-a-real-one";

// One case: how to encode with the codec, by hand, and how to decode both ways.
struct Case {
    const char* name;
    int32_t type;
    std::size_t dataSize; // for the game message
};

const Case kCases[] = {
    {"KEEP_ALIVE", MSG_KEEP_ALIVE, 0},
    {"LOG_ON", MSG_LOG_ON, 0},
    {"GAME_POINT_16B", MSG_GAME_POINT_MESSAGE, 16},
    {"GAME_POINT_1KB", MSG_GAME_POINT_MESSAGE, 1024},
    {"GAME_POINT_60KB", MSG_GAME_POINT_MESSAGE, 60 * 1024},
};

struct Result {
    double rate = 0;
    double allocations = 0;
};
std::map<std::string, Result> g_results;

std::vector<uint8_t> Payload(std::size_t size)
{
    std::vector<uint8_t> data(size);
    for (std::size_t i = 0; i < size; ++i)
        data[i] = uint8_t(i * 7 + 1);
    return data;
}

bool CodecEncode(MsgCodec& codec, const Case& c, const std::vector<uint8_t>& data)
{
    if (!codec.BeginEncode(c.type))
        return false;
    if (c.type == MSG_LOG_ON) {
        codec.SetFieldS(0, kName);
        codec.SetFieldS(1, kPassword);
    } else if (c.type == MSG_GAME_POINT_MESSAGE) {
        codec.SetFieldI(0, 3);
        codec.SetFieldI(1, 0);
        codec.SetFieldB(0, data.data(), int32_t(data.size()));
    }
    uint8_t* out = nullptr;
    uint32_t length = 0;
    if (!codec.Encode(out, length))
        return false;
    benchmark::DoNotOptimize(out);
    return true;
}

// Returns an owned buffer of the message, as the codec does.
std::unique_ptr<uint8_t[]> RawEncode(const Case& c, const std::vector<uint8_t>& data, std::size_t& length)
{
    std::unique_ptr<uint8_t[]> out;
    if (c.type == MSG_KEEP_ALIVE) {
        length = 12;
        out.reset(new uint8_t[length]);
        PutHeader(out.get(), 12, MSG_KEEP_ALIVE);
    } else if (c.type == MSG_LOG_ON) {
        std::size_t n1 = std::strlen(kName), n2 = std::strlen(kPassword);
        length = 12 + n1 + 1 + n2 + 1;
        out.reset(new uint8_t[length]);
        uint8_t* p = PutHeader(out.get(), uint32_t(length), MSG_LOG_ON);
        std::memcpy(p, kName, n1 + 1);
        std::memcpy(p + n1 + 1, kPassword, n2 + 1);
    } else {
        length = 12 + 4 + 4 + 4 + data.size();
        out.reset(new uint8_t[length]);
        uint8_t* p = PutHeader(out.get(), uint32_t(length), MSG_GAME_POINT_MESSAGE);
        Put32(p, 3);
        Put32(p + 4, 0);
        Put32(p + 8, uint32_t(data.size()));
        std::memcpy(p + 12, data.data(), data.size());
    }
    return out;
}

struct Fields {
    int32_t player = 0;
    int32_t second = 0;
    int32_t blockLength = 0;
    char name[64];
    char password[64];
    std::vector<uint8_t> block;
    std::vector<uint8_t> received; // the raw receiver's own buffer
};

bool CodecDecode(MsgCodec& codec, const Case& c, const std::vector<uint8_t>& wire, Fields& f)
{
    if (!codec.DecodeFrom(wire.data(), wire.size()))
        return false;
    if (c.type == MSG_LOG_ON)
        return codec.GetFieldS(0, f.name, 63) && codec.GetFieldS(1, f.password, 63);
    if (c.type == MSG_GAME_POINT_MESSAGE) {
        return codec.GetFieldI(0, f.player) && codec.GetFieldI(1, f.second)
            && codec.GetFieldBLength(0, f.blockLength)
            && codec.GetFieldB(0, f.block.data(), int32_t(f.block.size()));
    }
    return true;
}

bool RawText(const uint8_t*& p, const uint8_t* end, char* out, std::size_t max)
{
    auto* zero = static_cast<const uint8_t*>(std::memchr(p, 0, std::size_t(end - p)));
    if (!zero || std::size_t(zero - p) > max)
        return false;
    std::memcpy(out, p, std::size_t(zero - p) + 1);
    p = zero + 1;
    return true;
}

bool RawDecode(const Case& c, const std::vector<uint8_t>& wire, Fields& f)
{
    if (!HeaderOk(wire.data(), wire.size(), uint32_t(c.type)))
        return false;
    uint32_t length = Get32(wire.data());
    if (length > f.received.size())
        return false;
    // The read of the message into the receiver's buffer.
    std::memcpy(f.received.data(), wire.data(), length);
    const uint8_t* p = f.received.data();
    const uint8_t* end = p + length;
    p += 12;
    if (c.type == MSG_LOG_ON)
        return RawText(p, end, f.name, 63) && RawText(p, end, f.password, 63);
    if (c.type == MSG_GAME_POINT_MESSAGE) {
        if (end - p < 12)
            return false;
        f.player = int32_t(Get32(p));
        f.second = int32_t(Get32(p + 4));
        uint32_t n = Get32(p + 8);
        p += 12;
        if (n > std::size_t(end - p) || n > f.block.size())
            return false;
        f.blockLength = int32_t(n);
        std::memcpy(f.block.data(), p, n);
    }
    return true;
}

using Clock = std::chrono::steady_clock;

template<typename Body> void Measure(benchmark::State& state, const std::string& key, Body body)
{
    const uint64_t before = AllocationCount();
    auto start = Clock::now();
    for (auto _ : state) {
        if (!body()) {
            state.SkipWithError("refused");
            return;
        }
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    double n = double(state.iterations());
    Result& r = g_results[key];
    r.rate = seconds > 0 ? n / seconds : 0;
    r.allocations = double(AllocationCount() - before) / n;
    state.counters["msgs/s"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
    state.counters["allocs/msg"] = r.allocations;
}

void Register(const Case& c, double minTime)
{
    std::string name = c.name;
    auto apply = [&](benchmark::internal::Benchmark* b) {
        if (minTime > 0)
            b->MinTime(minTime);
    };
    apply(benchmark::RegisterBenchmark((name + "/encode/codec").c_str(), [c, name](benchmark::State& state) {
        auto data = Payload(c.dataSize);
        MsgCodec codec(Table());
        Measure(state, name + "/encode/codec", [&] { return CodecEncode(codec, c, data); });
    }));
    apply(benchmark::RegisterBenchmark((name + "/encode/raw").c_str(), [c, name](benchmark::State& state) {
        auto data = Payload(c.dataSize);
        Measure(state, name + "/encode/raw", [&] {
            std::size_t length = 0;
            auto out = RawEncode(c, data, length);
            benchmark::DoNotOptimize(out.get());
            return length > 0;
        });
    }));
    apply(benchmark::RegisterBenchmark((name + "/decode/codec").c_str(), [c, name](benchmark::State& state) {
        auto data = Payload(c.dataSize);
        std::size_t length = 0;
        auto encoded = RawEncode(c, data, length);
        std::vector<uint8_t> wire(encoded.get(), encoded.get() + length);
        MsgCodec codec(Table());
        Fields f;
        f.block.resize(c.dataSize);
        Measure(state, name + "/decode/codec", [&] {
            bool ok = CodecDecode(codec, c, wire, f);
            benchmark::DoNotOptimize(f.block.data());
            return ok;
        });
    }));
    apply(benchmark::RegisterBenchmark((name + "/decode/raw").c_str(), [c, name](benchmark::State& state) {
        auto data = Payload(c.dataSize);
        std::size_t length = 0;
        auto encoded = RawEncode(c, data, length);
        std::vector<uint8_t> wire(encoded.get(), encoded.get() + length);
        Fields f;
        f.block.resize(c.dataSize);
        f.received.resize(wire.size());
        Measure(state, name + "/decode/raw", [&] {
            bool ok = RawDecode(c, wire, f);
            benchmark::DoNotOptimize(f.block.data());
            return ok;
        });
    }));
}

} // namespace

int main(int argc, char** argv)
{
    const char* smoke = std::getenv("VNW_BENCH_SMOKE");
    double minTime = smoke && *smoke && std::strcmp(smoke, "0") != 0 ? 0.01 : 0;
    if (!Table()) {
        std::fprintf(stderr, "cannot build the message table\n");
        return 1;
    }
    for (const Case& c : kCases)
        Register(c, minTime);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\n%-16s %-7s %14s %14s %8s %12s %10s\n", "message", "op", "codec msg/s", "raw msg/s",
        "ratio", "codec allocs", "raw allocs");
    for (const Case& c : kCases) {
        for (const char* op : {"encode", "decode"}) {
            std::string base = std::string(c.name) + "/" + op;
            auto lib = g_results.find(base + "/codec");
            auto raw = g_results.find(base + "/raw");
            if (lib == g_results.end() || raw == g_results.end())
                continue;
            double ratio = lib->second.rate > 0 ? raw->second.rate / lib->second.rate : 0;
            std::printf("%-16s %-7s %14.0f %14.0f %7.2fx %12.2f %10.2f\n", c.name, op, lib->second.rate,
                raw->second.rate, ratio, lib->second.allocations, raw->second.allocations);
        }
    }
    std::printf("ratio = raw rate / codec rate (goal: at most 3x for GAME_POINT_1KB)\n");
    return 0;
}
