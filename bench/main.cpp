// Runs the benchmarks and ends with the ratios that matter: each case against
// its reference measured in the same run, so that the machine's speed and
// load cancel out. With --benchmark_repetitions the medians are compared;
// --benchmark_enable_random_interleaving=true mixes the cases over time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

struct Ratio {
    const char* label;
    const char* measured;   // benchmark function names, or a case's with its arguments ("F/1/2")
    const char* reference;  // null: measured reports the ratio as its counter
    bool throughput;        // higher is better: reference time / measured time
    double goal;            // at most (time) or at least (throughput); 0 = none
    const char* counter = "ratio";
};

constexpr Ratio kRatios[] = {
    {"throttled ca / cb 17, built library, posix platform", "ThrottledCaBesideCb17", nullptr, false, 5.0},
    {"the same, host service a switch with memcpy", "ThrottledCaBesideCb17SwitchHost", nullptr, false, 5.0},
    {"MD5 throughput / OpenSSL MD5, 64 MiB", "DigestBesideOpenSsl", nullptr, true, 0.97},
    {"throttled ca (fake platform) / empty call", "ThrottledCa", "EmptyCallThroughPointer", false, 0.0},
    {"longest ca (cpu), 128 hostile patterns / longest idle", "HostilePatternFrames", nullptr, false, 0.0},
    {"flood frame (630 package requests) / honest frame, libkxserver", "ServerFloodFrame", "ServerHonestFrame", false, 0.0},
    {"first request of a 1 MiB package, cold / honest frame", "ServerFirstRequestFrame", "ServerHonestFrame", false, 0.0},
    {"first request of the wanted agent's package / honest frame", "ServerFirstRequestFramePreloaded", "ServerHonestFrame", false, 0.0},
    {"module scan cpu / read() of its files, 20 libraries", "ScanScale/20/0", nullptr, false, 0.0, "modules_ratio"},
    {"the same, 200 libraries", "ScanScale/200/0", nullptr, false, 0.0, "modules_ratio"},
    {"the same, 1,000 libraries", "ScanScale/1000/0", nullptr, false, 0.0, "modules_ratio"},
    {"the same, 20 libraries and 100 MiB mapped", "ScanScale/20/100", nullptr, false, 0.0, "modules_ratio"},
    {"the same, 20 libraries and 1 GiB mapped", "ScanScale/20/1024", nullptr, false, 0.0, "modules_ratio"},
    {"the same, 20 libraries and 4 GiB mapped", "ScanScale/20/4096", nullptr, false, 0.0, "modules_ratio"},
    {"memory scan cpu / read() of its code, 20 libraries", "ScanScale/20/0", nullptr, false, 0.0, "memory_ratio"},
    {"the same, 200 libraries", "ScanScale/200/0", nullptr, false, 0.0, "memory_ratio"},
    {"the same, 1,000 libraries", "ScanScale/1000/0", nullptr, false, 0.0, "memory_ratio"},
    {"the same, 20 libraries and 100 MiB mapped", "ScanScale/20/100", nullptr, false, 0.0, "memory_ratio"},
    {"the same, 20 libraries and 1 GiB mapped", "ScanScale/20/1024", nullptr, false, 0.0, "memory_ratio"},
    {"the same, 20 libraries and 4 GiB mapped", "ScanScale/20/4096", nullptr, false, 0.0, "memory_ratio"},
};

// Keeps the CPU seconds per iteration and the "ratio" counter of every case
// (their medians when repetitions ran) while the console reporter prints as usual.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const bool median = run.run_type == Run::RT_Aggregate;
            if (median && run.aggregate_name != "median") continue;
            const double seconds = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            // Under the function's name (its last case) and the case's own.
            std::vector<std::string> names{run.run_name.function_name};
            if (!run.run_name.args.empty()) names.push_back(run.run_name.function_name + "/" + run.run_name.args);
            for (const std::string& name : names) {
                (median ? medians_ : last_)[name] = seconds;
                for (const auto& [counter, value] : run.counters) {
                    if (counter.ends_with("ratio")) (median ? median_ratios_ : last_ratios_)[name + "#" + counter] = value;
                }
            }
        }
    }

    void print_ratios() const {
        bool header = false;
        for (const Ratio& r : kRatios) {
            double ratio = 0;
            if (r.reference == nullptr) {
                ratio = value_of(std::string(r.measured) + "#" + r.counter, median_ratios_, last_ratios_);
            } else {
                const double measured = value_of(r.measured, medians_, last_);
                const double reference = value_of(r.reference, medians_, last_);
                if (measured > 0 && reference > 0) ratio = r.throughput ? reference / measured : measured / reference;
            }
            if (ratio <= 0) continue;
            if (!header) std::printf("\nRatios (same run):\n");
            header = true;
            std::printf("  %-55s %7.3f", r.label, ratio);
            if (r.goal > 0) {
                const bool met = r.throughput ? ratio >= r.goal : ratio <= r.goal;
                std::printf("  (goal %s %.2f: %s)", r.throughput ? ">=" : "<=", r.goal, met ? "met" : "MISSED");
            }
            std::printf("\n");
        }
#ifndef NDEBUG
        if (header) std::printf("  (an unoptimised build: the goals are for the release preset)\n");
#endif
        std::fflush(stdout);
    }

private:
    using Values = std::map<std::string, double>;

    static double value_of(const std::string& name, const Values& medians, const Values& last) {
        if (auto it = medians.find(name); it != medians.end()) return it->second;
        if (auto it = last.find(name); it != last.end()) return it->second;
        return 0;
    }

    Values medians_, last_, median_ratios_, last_ratios_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios();
    benchmark::Shutdown();
    return 0;
}
