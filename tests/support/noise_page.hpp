#pragma once
// A page of 2000x2000 pixels of noise (optionally with a button at its
// top left, for a probe to find) and templates of noise of another seed,
// found nowhere on it: each search of the page's screenshot for one takes
// seconds.

#include <cstdint>
#include <string>
#include <vector>

#include "core/base64.hpp"
#include "platform/picture.hpp"

namespace mendrel::test {

inline std::string noise_page(bool with_button) {
    return std::string(R"html(<html><body style="margin:0">)html") +
           (with_button ? R"html(<button id="b">Buy</button>)html" : "") + R"html(
<canvas id="c" width="2000" height="2000"></canvas><script>
const g = document.getElementById('c').getContext('2d');
const d = g.createImageData(2000, 2000);
let s = 12345;
for (let i = 0; i < d.data.length; i++) { s = (Math.imul(s, 1103515245) + 12345) >>> 0; d.data[i] = i % 4 == 3 ? 255 : s >>> 24; }
g.putImageData(d, 0, 0);
</script></body></html>)html";
}

// A `side` x `side` PNG of noise, as base64.
inline std::string noise_template_base64(uint32_t side) {
    std::vector<uint8_t> rgb(static_cast<size_t>(side) * side * 3);
    uint32_t s = 99;
    for (auto& b : rgb) {
        s = s * 1103515245u + 12345u;
        b = static_cast<uint8_t>(s >> 24);
    }
    const platform::RasterView view{rgb.data(), side, side, platform::PixelLayout::Rgb};
    return encode_base64(platform::encode_png(view));
}

}  // namespace mendrel::test
