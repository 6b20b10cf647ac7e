// The word filter beside the pass-by-pass filter it replaced (kept in the tests' support as the
// reference) and beside a raw pass that only upper-cases a copy of the line, measured in the
// same run in interleaved short blocks. Three kinds of chat line from 1 KB to 64 KB: plain text
// without a listed word, plain text holding one, and text holding a listed word every few
// letters (some in capitals, some spaced out). Prints min/median/max per call, the ratios, and whether the
// outputs agree.
//
// The reference is quadratic: on the longer lines it is timed once a block (16 KB) or once in
// all (64 KB). VNW_BENCH_SMOKE=1 keeps each measurement short and leaves those out.
#include "session/CObscenityFilter.h"

#include "tests/support/session/ReferenceWordFilter.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

enum class Kind { Clean, OneWord, Dense };

std::string Line(size_t size, Kind kind)
{
    const bool dense = kind == Kind::Dense;
    const std::string filler = "the quick brown fox jumps over the lazy dog and keeps on running ";
    const std::string words[] = {"damn ", "Shit! ", "B u l l s h i t ", "MOTHERFUCKER "};
    std::string line;
    for (size_t i = 0; line.size() < size; ++i)
        line += dense ? "ok " + words[i % 4] : filler;
    line.resize(size);
    if (kind == Kind::OneWord)
        line.replace(size / 2, 5, "damn ");
    return line;
}

struct Stats {
    std::vector<double> us;
    void Add(double v) { us.push_back(v); }
    double Min() { return *std::min_element(us.begin(), us.end()); }
    double Median()
    {
        std::sort(us.begin(), us.end());
        return us[us.size() / 2];
    }
    double Max() { return *std::max_element(us.begin(), us.end()); }
};

// Times one call of f on lines[0] and lines[1] in turn (two lines, so no result is reused).
template<typename F> double TimeOne(F&& f, const std::string (&lines)[2], int round)
{
    std::string text = lines[round & 1];
    const auto start = Clock::now();
    f(text);
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    volatile char sink = text.empty() ? 0 : text[0];
    (void)sink;
    return us;
}

} // namespace

int main()
{
    const bool smoke = std::getenv("VNW_BENCH_SMOKE") != nullptr;
    const int blocks = smoke ? 3 : 15;
    CObscenityFilter filter;
    filter.Load();
    const vnw::reference::QuadraticWordFilter reference(LibraryMessageTable());
    auto raw = [](std::string& text) {
        std::string upper = text;
        for (char& c : upper)
            c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        text.swap(upper);
    };
    bool allSame = true, allUnderGoal = true;
    std::printf("%-14s %28s %28s %22s %10s %6s\n", "line", "filter us (min/med/max)",
        "reference us (min/med/max)", "raw us (min/med/max)", "ref/filter", "same");
    for (Kind kind : {Kind::Clean, Kind::OneWord, Kind::Dense}) {
        const bool dense = kind == Kind::Dense;
        for (size_t size : {size_t(1) << 10, size_t(4) << 10, size_t(16) << 10, size_t(64) << 10}) {
            std::string lines[2] = {Line(size, kind), Line(size, kind)};
            lines[1].back() = '.';
            // Quadratic: about 15 ms a call for a dense 4 KB line, seconds for a 64 KB one; the
            // smoke run leaves out the long ones.
            const bool withReference = !smoke || size <= (dense ? 1024u : 16384u);
            bool same = true;
            if (withReference) {
                for (const auto& line : lines) {
                    std::string a = line, b = line;
                    filter.Filter(a);
                    reference.Filter(b);
                    same = same && a == b;
                }
            }
            allSame = allSame && same;
            Stats lib, ref, base;
            const int perBlock = size <= 4096 ? 20 : 4;
            int round = 0;
            for (int block = 0; block < blocks; ++block) {
                for (int i = 0; i < perBlock; ++i, ++round) {
                    lib.Add(TimeOne([&](std::string& t) { filter.Filter(t); }, lines, round));
                    const bool timeReference = size <= 4096 || (size <= 16384 ? i == 0 : i + block == 0);
                    if (withReference && timeReference)
                        ref.Add(TimeOne([&](std::string& t) { reference.Filter(t); }, lines, round));
                    base.Add(TimeOne(raw, lines, round));
                }
            }
            char name[32], refText[64] = "-", ratio[16] = "-";
            std::snprintf(name, sizeof name, "%s/%zuK",
                dense                     ? "dense"
                    : kind == Kind::Clean ? "clean"
                                          : "one-word",
                size >> 10);
            if (!ref.us.empty()) {
                std::snprintf(refText, sizeof refText, "%.0f/%.0f/%.0f", ref.Min(), ref.Median(), ref.Max());
                std::snprintf(ratio, sizeof ratio, "%.1fx", ref.Median() / lib.Median());
            }
            const double median = lib.Median();
            allUnderGoal = allUnderGoal && (size < (64u << 10) || median < 10000);
            std::printf("%-14s %12.0f/%6.0f/%8.0f %28s %10.1f/%5.1f/%5.1f %10s %6s\n", name, lib.Min(),
                median, lib.Max(), refText, base.Min(), base.Median(), base.Max(), ratio,
                withReference ? (same ? "yes" : "NO") : "-");
        }
    }
    std::printf("outputs agree with the reference: %s; 64 KB lines under 10 ms: %s\n", allSame ? "yes" : "NO",
        allUnderGoal ? "yes" : "NO");
    filter.Unload();
    return allSame ? 0 : 1;
}
