#include "OutputCapture.h"

#include <mutex>

#include "platform/Platform.h"
#include "support/LineList.h"

namespace {

std::mutex CaptureLock;
LineList Lines;             // output of the current or latest evaluation
std::string Buffer;         // raw output outside evaluations
bool ToLines = false;       // an evaluation is under way

} // namespace

bool BeginCapture()
{
    std::lock_guard<std::mutex> hold(CaptureLock);
    if (ToLines)
        return false;
    Buffer.clear();
    if (Lines.Clear())
        PlatformTrimHeap();     // else the C runtime would keep what was released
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
    if (Lines.Clear())
        PlatformTrimHeap();
}

// With the line list in use, the list alone is the record: keeping the raw
// text beside it would hold (and touch) every byte of a large output twice.
bool CaptureWrite(const char* bytes, size_t size) noexcept
{
    try {
        std::lock_guard<std::mutex> hold(CaptureLock);
        if (ToLines)
            Lines.AppendText(bytes, size);  // all of it or, failing, none
        else
            Buffer.append(bytes, size);
        return true;
    } catch (...) {
        return false;
    }
}

std::string RawOutput()
{
    std::lock_guard<std::mutex> hold(CaptureLock);
    return Buffer;
}

char* CapturedOutputBlock(char* (*allocate)(size_t size))
{
    std::lock_guard<std::mutex> hold(CaptureLock);
    // While the code runs, its unfinished last line may still grow: it is
    // handed out with the rest once the evaluation is over.
    size_t lines = ToLines ? Lines.ClosedCount() : Lines.Count();
    if (lines == 0)
        return nullptr;
    // Written straight into the host's block: output can be large. Lines
    // hold no zero bytes, so the text ends at the block's end.
    size_t size = Lines.TextSize(lines);
    char* block = allocate(size + 1);
    Lines.WriteText(block, lines);
    block[size] = '\0';
    return block;
}
