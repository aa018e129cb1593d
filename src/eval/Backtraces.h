// Backtraces as `ruby` shows them. The evaluator reaches the code through a
// call of Binding#eval from C, and that call would be the last frame of every
// backtrace taken during an evaluation ("ruby:in `eval'"), a frame that
// `ruby` itself never has.
#pragma once

// Makes caller, caller_locations and Exception#backtrace(_locations) leave
// that frame out. Raises like any definition; run it under protection.
void HideEvaluatorFrame();
