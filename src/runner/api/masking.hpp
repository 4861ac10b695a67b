#pragma once
// What leaves the agent of a run's texts: the masker that alone makes a
// MaskedText, the secrets it masks with, the table of a prepared test's
// secrets (for the texts the agent adds to a run's result), and the name a
// long masking gives its work.

#include "core/masked_text.hpp"
#include "runner/mask/pattern_masking.hpp"
#include "runner/mask/secrets.hpp"
#include "runner/mask/text_masker.hpp"
#include "runner/operations/run_context/run_secrets.hpp"
