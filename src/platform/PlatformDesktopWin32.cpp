// Top-level windows of the desktop, with their captions and class names.
#include "Platform.h"

#include <windows.h>

#include <cstring>

namespace {

struct Enumeration {
    bool (*visit)(const PlatformWindowRecord&, void*);
    void* context;
};

// GetWindowTextA asks a window of this process for its caption with a
// message to the thread that owns it, and waits: a host whose window thread
// is busy, or waits for the searching thread, would hang. Such windows give
// the caption the system keeps, which is what GetWindowTextA reads for the
// windows of every other process anyway.
bool ReadCaption(HWND window, char* caption, int size)
{
    DWORD process = 0;
    DWORD thread = GetWindowThreadProcessId(window, &process);
    if (process != GetCurrentProcessId() || thread == GetCurrentThreadId())
        return GetWindowTextA(window, caption, size) > 0;
    wchar_t wide[WindowTextMax + 1];
    int n = InternalGetWindowText(window, wide, WindowTextMax + 1);
    if (n <= 0)
        return false;
    char ansi[2 * (WindowTextMax + 1)]; // double-byte code pages
    int bytes = WideCharToMultiByte(CP_ACP, 0, wide, n, ansi, sizeof ansi, nullptr, nullptr);
    if (bytes <= 0)
        return false;
    bytes = bytes < size - 1 ? bytes : size - 1;
    memcpy(caption, ansi, bytes);
    caption[bytes] = '\0';
    return true;
}

BOOL CALLBACK VisitTopLevelWindow(HWND window, LPARAM param)
{
    Enumeration* e = reinterpret_cast<Enumeration*>(param);
    char caption[WindowTextMax + 1];
    char className[WindowTextMax + 1];
    if (!ReadCaption(window, caption, sizeof caption))
        caption[0] = '\0';
    if (GetClassNameA(window, className, sizeof className) <= 0)
        className[0] = '\0';
    PlatformWindowRecord record = {reinterpret_cast<PlatformWindow>(window), caption, className};
    return e->visit(record, e->context) ? TRUE : FALSE;
}

} // namespace

// EnumWindows lists the top-level windows in their z-order, topmost first.
void PlatformEnumWindows(bool (*visit)(const PlatformWindowRecord&, void*), void* context)
{
    Enumeration e = {visit, context};
    EnumWindows(VisitTopLevelWindow, reinterpret_cast<LPARAM>(&e));
}
