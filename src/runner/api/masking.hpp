#pragma once
// What leaves the agent of a run's texts: the masker that alone makes a
// MaskedText, and the secrets it masks with.

#include "core/masked_text.hpp"
#include "runner/mask/secrets.hpp"
#include "runner/mask/text_masker.hpp"
