// The parameter table the kernel's header points to.
#pragma once

#include "state.h"

namespace velquist_tilde {

// Fills the six rows, each initial value taken from its State field.
void fill_param_table(const State* s, ParamInfo* table);

}  // namespace velquist_tilde
