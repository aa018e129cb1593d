// Compiled only by the test ruby_header_refused_in_state, which passes when
// this fails: the state layer never sees Ruby's headers.
#include <ruby.h>
