// A live-view frame of the desktop: capture 1920x1080, shrink to 960 wide
// and encode as JPEG at quality 70 through the worker's frame path, against
// libjpeg-turbo alone encoding the same shrunk raster. The screen changes
// before every frame (one field takes a new value, as while the app is being
// typed into), so nothing painted or shrunk for the last frame serves again.

#include <benchmark/benchmark.h>

#include <turbojpeg.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/json.hpp"
#include "desktop/worker/capture.hpp"
#include "platform/simulated_desktop/sim_desktop.hpp"
#include "platform/picture.hpp"

using namespace mendrel;

namespace {

constexpr uint32_t kWidth = 1920, kHeight = 1080, kTarget = 960;
constexpr uint8_t kQuality = 70;

// A desktop with one full-screen window of a form: labelled fields and
// buttons in rows, as an app under test shows them.
platform::desktop::SimDesktop& bench_desktop() {
    // One folder per run: a program copy still running from an earlier run
    // cannot be overwritten.
    static const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("mendrel-bench-desktop-" + std::to_string(::getpid()));
    static platform::desktop::SimDesktop desktop([] {
        std::filesystem::create_directories(dir);
        const auto program = dir / "form.exe";
        std::filesystem::copy_file("/bin/sleep", program, std::filesystem::copy_options::overwrite_existing);
        json::Json controls = json::Json::array();
        for (int row = 0; row < 40; ++row)
            for (int col = 0; col < 4; ++col) {
                const int x = 20 + col * 470, y = 40 + row * 25;
                controls.push_back({{"role", "text"}, {"name", "Field " + std::to_string(row * 4 + col) + " label"},
                                    {"x", x}, {"y", y}, {"width", 150}, {"height", 20}});
                controls.push_back({{"role", col == 3 ? "button" : "edit"}, {"name", "Value"},
                                    {"value", "entry " + std::to_string(row * 31 + col * 7)},
                                    {"x", x + 160}, {"y", y}, {"width", 280}, {"height", 20}});
            }
        json::Json doc = {{"programs", {{program.string(), {{"windows", json::Json::array({{
            {"title", "Order entry"}, {"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}, {"controls", controls}}})}}}}}};
        std::ofstream(dir / "desktop.json") << doc.dump();
        return dir / "desktop.json";
    }());
    static const bool started = [] {
        desktop.start_program((dir / "form.exe").string(), {"600"}, std::nullopt);
        return true;
    }();
    (void)started;
    return desktop;
}

desktop::WindowFacts full_screen() {
    desktop::WindowFacts w;
    w.width = int32_t(kWidth);
    w.height = int32_t(kHeight);
    w.title = "bench";
    return w;
}

// The first field's value, changed: the next capture shows a new screen.
void change_screen(platform::desktop::SimDesktop& d, uint64_t n) {
    const auto windows = d.windows();
    auto* field = d.control({windows.front()->handle, {1}});
    field->value = "typed " + std::to_string(n);
}

void BM_DesktopFrame(benchmark::State& state) {
    auto& d = bench_desktop();
    const auto window = full_screen();
    uint64_t n = 0;
    for (auto _ : state) {
        change_screen(d, ++n);
        auto capture = desktop::capture_window(d, window);
        auto image = desktop::encode_frame(std::get<desktop::WindowCapture>(capture), kTarget, kQuality);
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(BM_DesktopFrame)->Unit(benchmark::kMillisecond);

void BM_DesktopFrame_turbojpeg(benchmark::State& state) {
    auto& d = bench_desktop();
    auto capture = std::get<desktop::WindowCapture>(desktop::capture_window(d, full_screen()));
    const uint32_t height = kTarget * kHeight / kWidth;
    const auto small = platform::scale_area_average(
        {capture.data(), capture.width, capture.height, platform::PixelLayout::Bgra}, kTarget, height);
    tjhandle h = tjInitCompress();
    for (auto _ : state) {
        unsigned char* out = nullptr;
        unsigned long size = 0;
        tjCompress2(h, small.data(), int(kTarget), 0, int(height), TJPF_BGRX, &out, &size, TJSAMP_420, kQuality, 0);
        benchmark::DoNotOptimize(size);
        tjFree(out);
    }
    tjDestroy(h);
}
BENCHMARK(BM_DesktopFrame_turbojpeg)->Unit(benchmark::kMillisecond);

}  // namespace
