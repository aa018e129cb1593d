// What evaluated code prints. The console hands every write to CaptureWrite
// on the interpreter's thread; during an evaluation the bytes are cut into
// the line list that GetRubyOutput hands out, which a host may read from any
// thread at the same time. Outside an evaluation (start-up, self-test, Ruby
// threads that run between calls) they collect raw in a buffer instead, and
// the next evaluation's output begins with them.
//
// This module owns the line list, the raw buffer and the one lock that
// guards them; every function takes the lock itself.
#pragma once
#include <cstddef>
#include <string>

// Start of an evaluation: empties the line list (a large list's memory goes
// back to the system) and moves the buffer's bytes into it; writes are cut
// into the list from now on. False, and nothing changed, when an evaluation is capturing already.
bool BeginCapture();
// End of an evaluation: the list keeps its lines; writes collect raw again.
void EndCapture();
// Empties the buffer and the list.
void ClearOutput();

// Appends bytes to the capture; false (and nothing appended) when memory
// ran out.
bool CaptureWrite(const char* bytes, size_t size) noexcept;

// Outside an evaluation the buffer keeps at most this much: the beginning of
// what was written, up to the limit. The next evaluation's output then has,
// after it, a line (LeftOutNotice) that says how many bytes were left out.
const size_t OutsideOutputLimit = size_t(64) << 20;
std::string LeftOutNotice(size_t bytes);

// The raw bytes collected outside an evaluation since the last
// BeginCapture or ClearOutput.
std::string RawOutput();

// The captured lines, each ended by CR LF, in a block that allocate makes
// (given the text's size plus one for the closing zero byte; it throws when
// memory runs out); null, and nothing allocated, when there are none. While
// an evaluation captures, only the lines that a line end has closed. The
// allocator keeps this module free of how the host's blocks are made.
char* CapturedOutputBlock(char* (*allocate)(size_t size));

// Moves every captured line into lines, which must be empty, and leaves the
// capture empty; outside an evaluation. When nothing was captured, lines is
// not touched (it may be another thread's, whose cache line then stays put).
class LineList;
void TakeCapturedLines(LineList& lines);

// A block of all of the lines, each ended by CR LF, made as
// CapturedOutputBlock makes it; null when there are none.
char* LinesBlock(const LineList& lines, char* (*allocate)(size_t size));
