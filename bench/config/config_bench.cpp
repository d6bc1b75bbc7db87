// Opening the "Configuration" sheet with every page filled, and the CDZ
// converter dialog's conversion against the CDZ writer alone. Run under
// xvfb-run -a.
#include "app/config.h"
#include "cd/cdz.h"
#include "config/cdz_converter.h"
#include "config/config_sheet.h"

#include <QApplication>
#include <QTabWidget>
#include <QTest>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Callers must return at once on false, since no widget can exist without the application made
// here; the first successful call creates it and later calls reuse it.
bool have_app(benchmark::State& state)
{
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("no X display: run under xvfb-run -a");
        return false;
    }
    // QApplication keeps references to argc and argv, so both must live as long as it does; static
    // storage gives them that lifetime.
    static int argc = 1;
    static char name[] = "bench_config";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
    return true;
}

void BM_open_configuration_sheet(benchmark::State& state)
{
    if (!have_app(state))
        return;
    for (auto _ : state) {
        // A new sheet is built in each pass, so construction and page collection are timed along
        // with the showing.
        config_sheet sheet(nullptr, collect_config_pages());
        sheet.show();
        // Every page activated, so every page fills its controls.
        for (int i = 0; i < sheet.tabs()->count(); i++)
            sheet.tabs()->setCurrentIndex(i);
        // Showing and switching pages leave events queued; handling them here puts that work
        // inside the measured time.
        QCoreApplication::processEvents();
        sheet.reject();
    }
}
BENCHMARK(BM_open_configuration_sheet)->Unit(benchmark::kMillisecond);

// An 8 MB MODE1/2352 image of partly compressible sectors, made once.
const fs::path& test_image()
{
    // The initialiser runs on the first call only, and both streams are closed before the path is
    // handed out.
    static fs::path cue = [] {
        fs::path dir = fs::temp_directory_path() / ("kel_cdz_bench_" + std::to_string(getpid()));
        fs::create_directories(dir);
        std::ofstream bin(dir / "image.bin", std::ios::binary);
        std::string sector(2352, '\0');
        uint32_t seed = 1;
        // The division rounds down: 8388608 / 2352 gives 3566 whole sectors, or 8387232 bytes.
        for (int s = 0; s < 8 * 1024 * 1024 / 2352; s++) {
            for (size_t i = 0; i < sector.size(); i++) {
                seed = seed * 1103515245 + 12345;
                // Offsets 0, 7, 14 and so on take the generator's top byte; the others cycle
                // through 'a' to 'w', so offset 1 is 'b'.
                sector[i] = char((i % 7 == 0) ? seed >> 24 : 'a' + i % 23);
            }
            bin.write(sector.data(), std::streamsize(sector.size()));
        }
        std::ofstream(dir / "image.cue") << "FILE \"image.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";
        // atexit takes a plain function pointer, so the lambda cannot capture dir and rebuilds the
        // same path from the process id.
        std::atexit([] { fs::remove_all(fs::temp_directory_path() / ("kel_cdz_bench_" + std::to_string(getpid()))); });
        return dir / "image.cue";
    }();
    return cue;
}

void convert(benchmark::State& state, bool dialog)
{
    if (!have_app(state))
        return;
    const fs::path& cue = test_image();
    std::string output = (cue.parent_path() / "image.cdz").string();
    // The dialog is constructed for both variants, which is why the writer-alone run needs the
    // application too.
    cdz_converter_dialog window(nullptr);
    if (dialog)
        window.show();
    for (auto _ : state) {
        bool ok = dialog ? cdz_convert(&window, output, cue.string())
                         : cdz_compress(cue.c_str(), output.c_str(), nullptr, nullptr, nullptr, nullptr);
        if (!ok) {
            state.SkipWithError("conversion failed");
            return;
        }
    }
    // Throughput counts the uncompressed input, not the CDZ output.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(cue.parent_path() / "image.bin")));
}

void BM_cdz_writer_alone(benchmark::State& state)
{
    convert(state, false);
}
BENCHMARK(BM_cdz_writer_alone)->Unit(benchmark::kMillisecond);

void BM_cdz_converter_dialog(benchmark::State& state)
{
    convert(state, true);
}
BENCHMARK(BM_cdz_converter_dialog)->Unit(benchmark::kMillisecond);

} // namespace
