// Serial-port exchange rate: bytes per second that a program's pad polls and
// memory-card frame reads move through the port's registers, against the
// console's 250 kHz link (31,250 bytes per second). The target is 100 times
// the console.

#include "core/event.h"
#include "ps1/dualshock.h"
#include "ps1/intc.h"
#include "ps1/memory_card.h"
#include "ps1/sio.h"
#include "ps1/test_memory.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr double console_bytes_per_second = 250000.0 / 8;

struct bench_port {
    bench_port()
    {
        interrupts = std::make_unique<intc>(memory.processor);
        port = std::make_unique<sio>(interrupts.get());
        controller = std::make_unique<dualshock>(bindings);
        path = "/tmp/kel_sio_bench_" + std::to_string(getpid()) + ".mcr";
        card.reset(memory_card::open(path));
        sio_plug(0, *port, controller.get());
        sio_plug(0, *port, card.get());
    }
    ~bench_port()
    {
        card.reset();
        std::remove(path.c_str());
        time_base = 0;
    }

    // One transfer as a program sends it: /CS, then each byte, its
    // acknowledge waited for (the interrupt raised and cleared), and /CS
    // released.
    int64_t transfer(const std::vector<uint8_t>& bytes)
    {
        port->write16(0x1F80104A, 0x1003);
        for (uint8_t b : bytes) {
            port->write8(0x1F801040, b);
            time_base += 1500;
            run_due_events();
            benchmark::DoNotOptimize(port->read8(0x1F801040));
            port->write16(0x1F80104A, 0x1013);
            interrupts->i_stat = 0;
        }
        port->write16(0x1F80104A, 0x0000);
        return int64_t(bytes.size());
    }

    test_memory memory;
    std::unique_ptr<intc> interrupts;
    std::unique_ptr<sio> port;
    binding_table bindings = {};
    std::unique_ptr<dualshock> controller;
    std::unique_ptr<memory_card> card;
    std::string path;
};

void report(benchmark::State& state, int64_t bytes)
{
    state.SetBytesProcessed(bytes);
    state.counters["x console"] =
        benchmark::Counter(double(bytes) / console_bytes_per_second, benchmark::Counter::kIsRate);
}

void pad_polls(benchmark::State& state)
{
    bench_port b;
    const std::vector<uint8_t> poll = {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0};
    int64_t bytes = 0;
    for (auto _ : state)
        bytes += b.transfer(poll);
    report(state, bytes);
}
BENCHMARK(pad_polls);

void card_frame_reads(benchmark::State& state)
{
    bench_port b;
    std::vector<uint8_t> read = {0x81, 'R', 0, 0, 0x00, 0x40};
    read.resize(read.size() + 134, 0);
    int64_t bytes = 0;
    for (auto _ : state)
        bytes += b.transfer(read);
    report(state, bytes);
}
BENCHMARK(card_frame_reads);

} // namespace
