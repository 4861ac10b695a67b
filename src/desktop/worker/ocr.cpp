#include "desktop/worker/ocr.hpp"

#include <cmath>

#include "core/unicode_text.hpp"
#include "desktop/ui/text_match.hpp"

namespace mendrel::desktop {

namespace pd = platform::desktop;

namespace {

// The engine's limit on the longer side of a picture.
constexpr double kMaxImageDimension = 10000;

int32_t saturate(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return int32_t(v);
}

}  // namespace

Answer<Recognized> recognize_text(const pd::Desktop& desktop, const WindowCapture& capture, uint32_t divisor) {
    if (desktop.description().faults.ocr_fails)
        return Failure::error("OCR: no recognizer for the account's languages: " + pd::hresult_text(pd::S_OK));
    const double d = divisor == 0 ? 1 : divisor;
    const double longest = std::max(capture.width, capture.height);
    const double scale = kMaxImageDimension < longest / d ? kMaxImageDimension / longest : 1.0 / d;
    Recognized out;
    if (scale >= 1) {
        out.result = pd::recognize(capture, capture.width, capture.height);
        return out;
    }
    const auto clamp = [](double v) { return std::clamp(v, 0.0, 4294967295.0); };
    const uint32_t w = std::max<uint32_t>(1, uint32_t(std::trunc(clamp(capture.width * scale))));
    const uint32_t h = std::max<uint32_t>(1, uint32_t(std::trunc(clamp(capture.height * scale))));
    // The recognizer reads the runs the renderer drew; the shrunk pixels
    // themselves would not change what it finds.
    out.result = pd::recognize(capture, w, h);
    out.factor = double(capture.width) / w;
    return out;
}

Answer<std::string> ocr_read_text(const pd::Desktop& desktop, const WindowCapture& capture) {
    for (uint32_t d : {1u, 2u, 4u}) {
        auto pass = recognize_text(desktop, capture, d);
        if (auto* f = std::get_if<Failure>(&pass)) return *f;
        const auto& lines = std::get<Recognized>(pass).result.lines;
        if (lines.empty()) continue;
        std::string text;
        for (size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i].text;
        return text;
    }
    return std::string();
}

Answer<std::optional<OcrMatch>> ocr_find(const pd::Desktop& desktop, const WindowCapture& capture,
                                         const std::string& text) {
    const std::string needle = unicode::to_lower(collapse_ui_text_whitespace(text));
    if (needle.empty()) return Failure::error("an ocr selector needs text");
    for (uint32_t d : {1u, 2u, 4u}) {
        auto pass = recognize_text(desktop, capture, d);
        if (auto* f = std::get_if<Failure>(&pass)) return *f;
        const auto& [result, f] = std::get<Recognized>(pass);
        struct Best {
            std::string text;
            Rect rect;
            size_t span;
        };
        std::optional<Best> best;
        for (const auto& line : result.lines) {
            std::vector<Rect> boxes;
            for (const auto& w : line.words)
                boxes.push_back({capture.left + saturate(std::trunc(double(w.x) * f)),
                                 capture.top + saturate(std::trunc(double(w.y) * f)),
                                 saturate(std::ceil(double(w.width) * f)), saturate(std::ceil(double(w.height) * f))});
            for (size_t s = 0; s < line.words.size(); ++s) {
                std::string phrase;
                for (size_t e = s; e < line.words.size(); ++e) {
                    if (e > s) phrase += ' ';
                    phrase += line.words[e].text;
                    if (unicode::to_lower(phrase).find(needle) == std::string::npos) continue;
                    if (!best || e - s < best->span) {
                        int32_t x = INT32_MAX, y = INT32_MAX, r = INT32_MIN, b = INT32_MIN;
                        for (size_t k = s; k <= e; ++k) {
                            x = std::min(x, boxes[k].x);
                            y = std::min(y, boxes[k].y);
                            r = std::max(r, boxes[k].x + boxes[k].width);
                            b = std::max(b, boxes[k].y + boxes[k].height);
                        }
                        best = Best{phrase, {x, y, r - x, b - y}, e - s};
                    }
                    break;
                }
            }
        }
        if (best) return std::optional<OcrMatch>(OcrMatch{best->text, best->rect});
    }
    return std::optional<OcrMatch>{};
}

}  // namespace mendrel::desktop
