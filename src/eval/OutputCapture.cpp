#include "OutputCapture.h"

#include <algorithm>
#include <mutex>

#include "platform/Platform.h"
#include "support/LineList.h"

namespace {

// Never destroyed: the interpreter's threads may still write while the
// process ends, after the C runtime's exit handlers would have freed them.
std::mutex& CaptureLock = *new std::mutex;
LineList& Lines = *new LineList;        // output of the current or latest evaluation
std::string& Buffer = *new std::string; // raw output outside evaluations
bool ToLines = false;                   // an evaluation is under way
size_t LeftOut = 0;                     // bytes the buffer had no room for

} // namespace

bool BeginCapture()
{
    std::lock_guard<std::mutex> hold(CaptureLock);
    if (ToLines)
        return false;
    if (Lines.Clear())
        PlatformTrimHeap(); // else the C runtime would keep what was released
    try {
        Lines.AppendText(Buffer.data(), Buffer.size());
        if (LeftOut) {
            std::string notice = Buffer.empty() || Buffer.back() == '\n' ? "" : "\n";
            notice += LeftOutNotice(LeftOut);
            Lines.AppendText(notice.data(), notice.size());
        }
    } catch (...) {
        // out of memory: what came between calls is lost, the evaluation runs
    }
    std::string().swap(Buffer);
    LeftOut = 0;
    ToLines = true;
    return true;
}

void EndCapture()
{
    std::lock_guard<std::mutex> hold(CaptureLock);
    ToLines = false;
}

void ClearOutput()
{
    std::lock_guard<std::mutex> hold(CaptureLock);
    Buffer.clear();
    LeftOut = 0;
    if (Lines.Clear())
        PlatformTrimHeap();
}

// With the line list in use, the list alone is the record: keeping the raw
// text beside it would hold (and touch) every byte of a large output twice.
bool CaptureWrite(const char* bytes, size_t size) noexcept
{
    try {
        std::lock_guard<std::mutex> hold(CaptureLock);
        if (ToLines) {
            Lines.AppendText(bytes, size); // all of it or, failing, none
            return true;
        }
        // What is kept is the beginning: the part that fits, then nothing.
        size_t kept = std::min(size, OutsideOutputLimit - Buffer.size());
        Buffer.append(bytes, kept);
        LeftOut += size - kept;
        return true;
    } catch (...) {
        return false;
    }
}

std::string LeftOutNotice(size_t bytes)
{
    return "[Tessary: " + std::to_string(bytes) + " more bytes printed between calls were left out; at most "
        + std::to_string(OutsideOutputLimit) + " are kept]\n";
}

std::string RawOutput()
{
    std::lock_guard<std::mutex> hold(CaptureLock);
    return Buffer;
}

// While the code runs, its unfinished last line may still grow: it is
// handed out with the rest once the evaluation is over. Under the lock.
static size_t LinesToHand()
{
    return ToLines ? Lines.ClosedCount() : Lines.Count();
}

void TakeCapturedLines(LineList& lines)
{
    std::lock_guard<std::mutex> hold(CaptureLock);
    if (Lines.Count() == 0)
        return; // nothing printed: no list to move, nothing allocated
    lines = std::move(Lines);
    Lines = LineList();
}

// Written straight into the host's block: output can be large. Lines hold no
// zero bytes, so the text ends at the block's end.
static char* BlockOfLines(const LineList& lines, size_t count, char* (*allocate)(size_t size))
{
    if (count == 0)
        return nullptr;
    size_t size = lines.TextSize(count);
    char* block = allocate(size + 1);
    lines.WriteText(block, count);
    block[size] = '\0';
    return block;
}

char* LinesBlock(const LineList& lines, char* (*allocate)(size_t size))
{
    return BlockOfLines(lines, lines.Count(), allocate);
}

char* CapturedOutputBlock(char* (*allocate)(size_t size))
{
    std::lock_guard<std::mutex> hold(CaptureLock);
    return BlockOfLines(Lines, LinesToHand(), allocate);
}
