// What evaluated code prints. The console hands every write to CaptureWrite
// on the interpreter's thread; during an evaluation the bytes are cut into
// the line list that GetRubyOutput hands out, which a host may read from any
// thread at the same time. Outside an evaluation (start-up, self-test) they
// collect raw in a buffer instead.
//
// This module owns the line list, the raw buffer and the one lock that
// guards them; every function takes the lock itself.
#pragma once
#include <cstddef>
#include <string>

// Start of an evaluation: empties the line list and the buffer (a large
// list's memory goes back to the system); writes are cut into the list from
// now on. False, and nothing changed, when an evaluation is capturing already.
bool BeginCapture();
// End of an evaluation: the list keeps its lines; writes collect raw again.
void EndCapture();
// Empties the buffer and the list.
void ClearOutput();

// Appends bytes to the capture; false (and nothing appended) when memory
// ran out.
bool CaptureWrite(const char* bytes, size_t size) noexcept;

// The raw bytes collected outside an evaluation since the last
// BeginCapture or ClearOutput.
std::string RawOutput();

// A new host-owned block holding the captured lines, each ended by CR LF,
// or a copy of defaultText (null counts as empty) when there are none; null
// when memory ran out. While an evaluation captures, only the lines that a
// line end has closed.
char* CapturedOutputBlock(const char* defaultText);
