#pragma once
// A page with a large DOM: `rows` rows, each a div holding a span of text
// and a button, five DOM nodes a row (10,000 rows: 50,000 nodes, the
// browser's DOM capture of it some megabytes).

#include <cstddef>
#include <string>

namespace mendrel::test {

inline std::string big_dom_page(size_t rows) {
    std::string html = "<html><head><title>Big</title></head><body>";
    html.reserve(rows * 80 + 64);
    for (size_t i = 0; i < rows; ++i) {
        const std::string n = std::to_string(i);
        html += "<div class=\"row r" + std::to_string(i % 7) + "\"><span>Item number " + n +
                "</span><button>Open " + n + "</button></div>";
    }
    html += "</body></html>";
    return html;
}

}  // namespace mendrel::test
