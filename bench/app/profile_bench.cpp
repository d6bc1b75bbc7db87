// The profile round trip the program makes at start-up and on every OK of the
// Configuration dialog: "kel.ini" parsed, the configuration loaded from it
// (every key read and written back), saved into it, and its text made.

#include "app/config.h"
#include "win/ini_file.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// The text of a profile holding every key, as the program writes it.
std::string full_profile()
{
    ini_file ini;
    kel_config config;
    load_config(ini, config);
    save_config(ini, config);
    return ini.text();
}

void round_trip(benchmark::State& state, const std::string& text)
{
    for (auto _ : state) {
        ini_file ini;
        ini.parse(text);
        kel_config config;
        load_config(ini, config);
        save_config(ini, config);
        std::string written = ini.text();
        benchmark::DoNotOptimize(written.data());
    }
}

void BM_profile_round_trip_full(benchmark::State& state)
{
    round_trip(state, full_profile());
}
BENCHMARK(BM_profile_round_trip_full);

// The first start: no profile yet, every key is added.
void BM_profile_round_trip_empty(benchmark::State& state)
{
    round_trip(state, "");
}
BENCHMARK(BM_profile_round_trip_empty);

} // namespace
