// The host's interface for loadable modules, as every class file sees it.
#pragma once

#include <m_pd.h>

static_assert(sizeof(t_float) == 4 && sizeof(t_sample) == 4,
              "kOlvAne computes in 32-bit Pd samples; build against a single-precision Pd");
