// Top-level windows of the X11 display named by DISPLAY, through XCB: every
// protocol error comes back as a reply we can skip, where Xlib's default
// handlers would end the process.
#include "Platform.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// xcb_connect waits as long as TCP does for a host that does not answer;
// a short probe first keeps a search with an unreachable display quick.
bool DisplayReachable(const char* display)
{
    char* host = nullptr;
    int number = 0;
    if (!display || !xcb_parse_display(display, &host, &number, nullptr))
        return false;
    std::string name = host ? host : "";
    free(host);
    if (name.empty() || name == "unix" || name[0] == '/')
        return true; // a local socket fails at once when nobody listens
    addrinfo hints = {};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* addresses = nullptr;
    std::string port = std::to_string(6000 + number);
    if (getaddrinfo(name.c_str(), port.c_str(), &hints, &addresses) != 0)
        return false;
    bool reachable = false;
    for (addrinfo* a = addresses; a && !reachable; a = a->ai_next) {
        int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            reachable = true;
        } else if (errno == EINPROGRESS) {
            pollfd p = {fd, POLLOUT, 0};
            int error = 0;
            socklen_t length = sizeof error;
            reachable =
                poll(&p, 1, 1000) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
        }
        close(fd);
    }
    freeaddrinfo(addresses);
    return reachable;
}

xcb_atom_t Atom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<uint16_t>(strlen(name)), name), nullptr);
    xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    free(reply);
    return atom;
}

// The windows of one screen, topmost first: the window manager's client list
// when it publishes one (its frames carry no captions), else the root's
// children, which the server lists bottom first.
std::vector<xcb_window_t> TopLevelWindows(xcb_connection_t* c, xcb_window_t root, xcb_atom_t stacking)
{
    std::vector<xcb_window_t> windows;
    if (stacking != XCB_ATOM_NONE) {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            c, xcb_get_property(c, 0, root, stacking, XCB_ATOM_WINDOW, 0, UINT32_MAX / 4), nullptr);
        if (reply && reply->format == 32 && reply->type == XCB_ATOM_WINDOW) {
            auto* ids = static_cast<xcb_window_t*>(xcb_get_property_value(reply));
            windows.assign(ids, ids + xcb_get_property_value_length(reply) / 4);
        }
        free(reply);
    }
    if (windows.empty()) {
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
        if (tree) {
            xcb_window_t* children = xcb_query_tree_children(tree);
            windows.assign(children, children + xcb_query_tree_children_length(tree));
        }
        free(tree);
    }
    std::reverse(windows.begin(), windows.end());
    return windows;
}

// XCB writes to the server's socket with plain writes: a server that has
// gone away raises SIGPIPE, whose default ends the host. While a search runs
// the signal is held back for this thread, and one that the search caused is
// taken back before the host's mask returns.
struct QuietBrokenPipe {
    sigset_t pipe, old;
    bool pendingBefore;
    QuietBrokenPipe()
    {
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        pendingBefore = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe, &old);
    }
    ~QuietBrokenPipe()
    {
        sigset_t pending;
        sigpending(&pending);
        if (!pendingBefore && sigismember(&pending, SIGPIPE) == 1) {
            timespec now = {0, 0};
            sigtimedwait(&pipe, nullptr, &now);
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
};

// One connection per search, closed at its end.
struct Session {
    xcb_connection_t* c;
    explicit Session(const char* display) : c(xcb_connect(display, nullptr)) {}
    ~Session() { xcb_disconnect(c); }
};

// Copies the property's bytes (up to a zero byte, at most size - 1) into buf;
// -1 when the window has no such property, 0 when it is empty or gone.
int ReadProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, char* buf, int size, int skipStrings)
{
    if (size <= 0)
        return 0;
    buf[0] = '\0';
    if (property == XCB_ATOM_NONE)
        return 0;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr);
    if (!reply)
        return 0;
    if (reply->type == XCB_ATOM_NONE) {
        free(reply);
        return -1;
    }
    const char* bytes = static_cast<const char*>(xcb_get_property_value(reply));
    int length = reply->format == 8 ? xcb_get_property_value_length(reply) : 0;
    // WM_CLASS holds "instance\0class\0": skip to the wanted string.
    for (; skipStrings > 0 && length > 0; skipStrings--) {
        int end = static_cast<int>(strnlen(bytes, static_cast<size_t>(length)));
        int next = std::min(end + 1, length);
        bytes += next;
        length -= next;
    }
    int n = static_cast<int>(strnlen(bytes, static_cast<size_t>(std::min(length, size - 1))));
    memcpy(buf, bytes, static_cast<size_t>(n));
    buf[n] = '\0';
    free(reply);
    return n;
}

} // namespace

void PlatformEnumWindows(bool (*visit)(const PlatformWindowRecord&, void*), void* context)
{
    const char* display = getenv("DISPLAY");
    if (!DisplayReachable(display))
        return;
    QuietBrokenPipe quiet;
    Session session(display);
    xcb_connection_t* c = session.c;
    if (xcb_connection_has_error(c))
        return;
    xcb_atom_t stacking = Atom(c, "_NET_CLIENT_LIST_STACKING");
    xcb_atom_t netWmName = Atom(c, "_NET_WM_NAME");
    char caption[WindowTextMax + 1];
    char className[WindowTextMax + 1];
    for (xcb_screen_iterator_t s = xcb_setup_roots_iterator(xcb_get_setup(c)); s.rem; xcb_screen_next(&s)) {
        for (xcb_window_t window : TopLevelWindows(c, s.data->root, stacking)) {
            if (xcb_connection_has_error(c))
                return; // the server went away
            // The caption is WM_NAME; _NET_WM_NAME only when WM_NAME is absent.
            if (ReadProperty(c, window, XCB_ATOM_WM_NAME, caption, sizeof caption, 0) < 0
                && ReadProperty(c, window, netWmName, caption, sizeof caption, 0) < 0)
                caption[0] = '\0';
            if (ReadProperty(c, window, XCB_ATOM_WM_CLASS, className, sizeof className, 1) < 0)
                className[0] = '\0';
            PlatformWindowRecord record = {window, caption, className};
            if (!visit(record, context))
                return;
        }
    }
}
