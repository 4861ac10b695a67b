#pragma once
// Texts of 64-bit floats.

#include <string>

namespace mendrel {

// Shortest digits that read back as the same value. Magnitudes from 1e-5 up
// to (not including) 1e16 are plain ("1280.0", "0.00001234"); others use an
// exponent ("1e16", "1.5e-7"). Zero is "0.0". Used by the JSON writer and the
// descriptions of JSON values in messages. The value must be finite.
std::string float_json_text(double value);

// Shortest digits in plain notation, never an exponent, keeping ".0" on
// whole numbers ("1.0", "10000000000000000.0", "0.0000001").
std::string float_plain_text(double value);

}  // namespace mendrel
