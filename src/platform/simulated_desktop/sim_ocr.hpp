#pragma once
// The simulated desktop's text recognizer: it reads back the text runs the
// renderer drew into a capture. A picture handed over at 1/divisor of its
// size gives its words with boxes in that smaller picture; a run shrunk below
// 6 pixels high is not read.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/simulated_desktop/screen_picture.hpp"

namespace mendrel::platform::desktop {

struct OcrWord {
    std::string text;
    float x = 0, y = 0, width = 0, height = 0;  // in the recognized picture
};

struct OcrLine {
    std::string text;  // the words joined by single blanks
    std::vector<OcrWord> words;
};

struct OcrResult {
    std::vector<OcrLine> lines;
};

// Recognizes a capture shrunk to `width` x `height` pixels.
OcrResult recognize(const Capture& capture, uint32_t width, uint32_t height);

}  // namespace mendrel::platform::desktop
