// Host CPU time per presented 640 x 480 frame through the video layer: the
// frame written through video_lock_frame, uploaded, drawn with a line of
// on-screen text and swapped. Run under xvfb-run; the process CPU time counts
// the GL driver's threads too (Mesa's software rasteriser renders on the CPU).
#include "win/osd.h"
#include "win/video.h"

#include <QApplication>
#include <QMainWindow>
#include <QTest>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

namespace {

void present_frames(benchmark::State& state, int bits)
{
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("no X display: run under xvfb-run -a");
        return;
    }
    static int argc = 1;
    static char name[] = "bench_win";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
    QMainWindow window;
    video_windowed = 1;
    video_vsync = 0;
    if (!video_init(bits, 640, 480, &window, 0, 0)) {
        state.SkipWithError("no GL presenter");
        return;
    }
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);
    video_load_font(101);
    uint32_t value = 0;
    for (auto _ : state) {
        uint32_t pitch = 0;
        auto* pixels = static_cast<uint8_t*>(video_lock_frame(&pitch));
        for (int y = 0; y < 480; y++)
            std::memset(pixels + y * pitch, static_cast<int>(value + y), 640 * bits / 8);
        video_unlock_frame();
        osd_printf(10, 10, "frame %u", value++);
        video_present();
    }
    state.SetItemsProcessed(state.iterations());
    video_shutdown();
}

void BM_present_640x480_16bit(benchmark::State& state)
{
    present_frames(state, 16);
}
void BM_present_640x480_32bit(benchmark::State& state)
{
    present_frames(state, 32);
}

// The main thread's CPU time (the layer's own work and the driver's calls on
// it), and the whole process's (with the software rasteriser's threads).
BENCHMARK(BM_present_640x480_16bit)->Iterations(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_present_640x480_16bit)->Iterations(1000)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_present_640x480_32bit)->Iterations(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_present_640x480_32bit)->Iterations(1000)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

} // namespace

