#include "platform/simulated_desktop/sim_ocr.hpp"

namespace mendrel::platform::desktop {

OcrResult recognize(const Capture& capture, uint32_t width, uint32_t height) {
    OcrResult result;
    if (capture.width == 0 || capture.height == 0) return result;
    const double sx = double(width) / capture.width, sy = double(height) / capture.height;
    for (const auto& run : capture.runs) {
        if (run.box.height * sy < 6.0) continue;
        const double glyph = double(run.box.width) / double(run.text.size());
        OcrLine line;
        size_t i = 0;
        while (i < run.text.size()) {
            while (i < run.text.size() && run.text[i] == ' ') ++i;
            const size_t start = i;
            while (i < run.text.size() && run.text[i] != ' ') ++i;
            if (i == start) break;
            OcrWord w;
            w.text = run.text.substr(start, i - start);
            w.x = float((run.box.x - capture.left + glyph * double(start)) * sx);
            w.y = float((run.box.y - capture.top) * sy);
            w.width = float(glyph * double(i - start) * sx);
            w.height = float(run.box.height * sy);
            line.words.push_back(std::move(w));
        }
        if (line.words.empty()) continue;
        for (size_t k = 0; k < line.words.size(); ++k) line.text += (k ? " " : "") + line.words[k].text;
        result.lines.push_back(std::move(line));
    }
    return result;
}

}  // namespace mendrel::platform::desktop
