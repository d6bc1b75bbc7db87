// Entries per second that the log store takes, as the devices write them
// (format records of two numbers, the channels in turn, every channel in the
// filter), with the log window open and following: its refresh and the
// drawing of the newest lines run between the appends, once per second of
// the timer as in the program. Argument 0 runs without the window.
#include "log/log.h"
#include "log/log_store.h"
#include "log/log_window.h"

#include <QApplication>
#include <QScrollBar>
#include <QToolButton>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

namespace {

QApplication* application()
{
    static QApplication* app = [] {
        if (!std::getenv("DISPLAY"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "bench_log";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return app;
}

void log_store_append(benchmark::State& state)
{
    application();
    std::filesystem::current_path(std::filesystem::temp_directory_path());
    log_store* store = get_log_store();
    if (!store || !set_log_enabled(true)) {
        state.SkipWithError("the log store could not be made");
        return;
    }
    store->filter(~0ull, log_store::no_selection);
    log_window* window = nullptr;
    if (state.range(0)) {
        window = open_log_window(nullptr);
        window->follow->setChecked(true);
    }
    uint32_t i = 0;
    for (auto _ : state) {
        KEL_LOG(i % log_channel_count, "write32 %08x=%08x", 0x1F801070u + (i & 0xC), i);
        if ((++i & 0xFFFF) == 0)
            QCoreApplication::processEvents();
    }
    if (window) {
        window->list->refresh_list();
        window->list->repaint();
        close_log_window();
    }
    set_log_enabled(false);
    state.SetItemsProcessed(int64_t(i));
    state.counters["entries_per_s"] = benchmark::Counter(double(i), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(log_store_append)->Arg(0)->Arg(1)->Unit(benchmark::kNanosecond);
