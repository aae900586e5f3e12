// The parameter snapshot: the runtime does the JSON work through the
// kernel's own accessors.
#include "_ext.h"
#include "kivlib.h"

namespace velquist_tilde {
namespace kiv_exported {

size_t getstatesize(CommonState* state) { return kivlib_getstatesize(state, getparameter); }

short getstate(CommonState* state, char* buffer) { return kivlib_getstate(state, buffer, getparameter); }

short setstate(CommonState* state, const char* text) { return kivlib_setstate(state, text, setparameter); }

}  // namespace kiv_exported
}  // namespace velquist_tilde
