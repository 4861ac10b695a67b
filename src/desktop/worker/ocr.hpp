#pragma once
// Text recognition over a window capture: the passes at full, half and
// quarter size, the search of a text among the recognized words, and the
// text of an area.

#include <optional>
#include <string>

#include "desktop/worker/capture.hpp"
#include "platform/simulated_desktop/sim_ocr.hpp"

namespace mendrel::desktop {

struct OcrMatch {
    std::string text;
    Rect rect;
};

struct Recognized {
    platform::desktop::OcrResult result;
    double factor = 1;
};

Answer<Recognized> recognize_text(const platform::desktop::Desktop& desktop, const WindowCapture& capture,
                                  uint32_t divisor);
Answer<std::string> ocr_read_text(const platform::desktop::Desktop& desktop, const WindowCapture& capture);
Answer<std::optional<OcrMatch>> ocr_find(const platform::desktop::Desktop& desktop, const WindowCapture& capture,
                                         const std::string& text);

}  // namespace mendrel::desktop
