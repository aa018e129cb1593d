// The window finder against a real X server: each test starts its own Xvfb
// and creates top-level windows with chosen captions and class names.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "state/WindowFinder.h"

namespace {

class Display : public testing::Test {
protected:
    pid_t server = 0;
    xcb_connection_t* c = nullptr;
    xcb_window_t root = 0;

    void SetUp() override
    {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        server = fork();
        if (server == 0) {
            // The server must not outlive a test that crashes, nor hold
            // the test runner's output open.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 1);
            dup2(devnull, 2);
            dup2(fds[1], 3);
            execlp("Xvfb", "Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "640x480x24",
                static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char ch;
        while (read(fds[0], &ch, 1) == 1 && ch != '\n')
            number += ch;
        close(fds[0]);
        ASSERT_FALSE(number.empty()) << "Xvfb did not start";
        std::string display = ":" + number;
        setenv("DISPLAY", display.c_str(), 1);
        c = xcb_connect(display.c_str(), nullptr);
        ASSERT_EQ(xcb_connection_has_error(c), 0);
        root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    }

    void TearDown() override
    {
        if (c)
            xcb_disconnect(c);
        StopServer();
    }

    void StopServer()
    {
        if (server > 0) {
            kill(server, SIGTERM);
            waitpid(server, nullptr, 0);
            server = 0;
        }
    }

    xcb_atom_t Atom(const char* name)
    {
        auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, strlen(name), name), nullptr);
        xcb_atom_t atom = reply->atom;
        free(reply);
        return atom;
    }

    void SetText(xcb_window_t w, xcb_atom_t property, xcb_atom_t type, const std::string& bytes)
    {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, property, type, 8, bytes.size(), bytes.data());
    }

    // A new top-level window, above all earlier ones. A null caption sets no WM_NAME.
    xcb_window_t Window(const char* caption, const std::string& className)
    {
        xcb_window_t w = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, root, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
            XCB_COPY_FROM_PARENT, 0, nullptr);
        if (caption)
            SetText(w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, caption);
        SetText(w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, "instance" + std::string(1, '\0') + className + '\0');
        Sync();
        return w;
    }

    void Sync() { free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

    static std::string Id(xcb_window_t w) { return std::to_string(w); }
};

} // namespace

TEST_F(Display, FindsByTheSubstringRules)
{
    std::string longCaption = std::string(250, 'x') + "MARK"; // 254 bytes: all seen
    std::string cutCaption = std::string(251, 'y') + "LATE";  // "LATE" crosses byte 254
    std::string tooLong = longCaption + "x";
    std::string longClass = std::string(249, 'k') + "KLASS";
    xcb_window_t editor = Window("Alpha Editor", "EditorClass");
    xcb_window_t beta = Window("Beta Viewer", "ViewerClass");
    xcb_window_t viewer = Window("Alpha Viewer", "ViewerClass"); // topmost of these
    Window("", "EmptyClass");
    xcb_window_t marked = Window(longCaption.c_str(), longClass + "TAIL");
    Window(cutCaption.c_str(), "Cut");
    xcb_window_t netOnly = Window(nullptr, "NetClass");
    SetText(netOnly, Atom("_NET_WM_NAME"), Atom("UTF8_STRING"), "Only Net Name");
    xcb_window_t emptyName = Window("", "HasNet");
    SetText(emptyName, Atom("_NET_WM_NAME"), Atom("UTF8_STRING"), "Shadowed Net Name");
    Sync();

    struct Case {
        const char* caption;
        const char* className;
        std::string found;
    } cases[] = {
        {"Alpha", nullptr, Id(viewer)},                             // the topmost match wins
        {"Alpha", "", Id(viewer)}, {"Alpha", "Editor", Id(editor)}, // class mismatch, then a later match
        {"Beta", "Viewer", Id(beta)}, {"Viewer", "ViewerClass", Id(viewer)}, {"alpha", nullptr, "0"}, // case matters
        {"Alpha", "editor", "0"}, {"", nullptr, "0"}, // an empty caption part matches nothing
        {nullptr, "ViewerClass", "0"}, {"Alpha", "NoSuchClass", "0"}, {"MARK", nullptr, Id(marked)},
        {"MARK", "KLASS", Id(marked)}, // class text cut at 254 bytes still holds it
        {"MARK", "KLASST", "0"},       // ...but not what lies beyond
        {"LATE", nullptr, "0"}, {longCaption.c_str(), nullptr, Id(marked)},
        {tooLong.c_str(), nullptr, "0"},       // a needle past 254 bytes never occurs
        {"Only Net", "NetClass", Id(netOnly)}, // _NET_WM_NAME when WM_NAME is absent
        {"Shadowed", nullptr, "0"},            // an empty WM_NAME never matches
    };
    for (const Case& k : cases) {
        std::string caption = k.caption ? k.caption : "(null)";
        EXPECT_EQ(FindWindowText(k.caption, k.className), k.found)
            << caption.substr(0, 20) << " / " << (k.className ? k.className : "(null)");
    }
}

// A window manager publishes its clients in stacking order, bottom first.
TEST_F(Display, FollowsTheWindowManagersStackingOrder)
{
    xcb_window_t first = Window("Client one", "C");
    xcb_window_t second = Window("Client two", "C");
    Window("Client frame", "C"); // not a managed client
    xcb_window_t order[] = {second, first};
    xcb_change_property(
        c, XCB_PROP_MODE_REPLACE, root, Atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW, 32, 2, order);
    Sync();
    EXPECT_EQ(FindWindowText("Client", nullptr), Id(first));
    EXPECT_EQ(FindWindowText("frame", nullptr), "0");
}

TEST_F(Display, SurvivesWindowsDestroyedDuringTheSearch)
{
    xcb_window_t survivor = Window("Survivor", "S");
    std::vector<xcb_window_t> victims;
    for (int i = 0; i < 2000; i++) {
        victims.push_back(xcb_generate_id(c));
        xcb_create_window(c, XCB_COPY_FROM_PARENT, victims.back(), root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
            XCB_COPY_FROM_PARENT, 0, nullptr);
        SetText(victims.back(), XCB_ATOM_WM_NAME, XCB_ATOM_STRING, "victim");
    }
    Sync();
    std::thread destroyer([&] {
        for (xcb_window_t w : victims) {
            xcb_destroy_window(c, w);
            xcb_flush(c);
        }
        Sync();
    });
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(FindWindowText("Survivor", "S"), Id(survivor));
    destroyer.join();
    EXPECT_EQ(FindWindowText("Survivor", "S"), Id(survivor));
}

// The server dies at different moments of a search: the search ends with
// "0" and the process lives on (writes to a closed socket raise SIGPIPE,
// whose default disposition would end it).
TEST_F(Display, SurvivesTheServerGoingAway)
{
    for (int delay : {0, 300, 1000, 2000, 4000, 8000}) {
        if (delay) {
            TearDown();
            SetUp();
        }
        for (int i = 0; i < 3000; i++) {
            xcb_window_t w = xcb_generate_id(c);
            xcb_create_window(c, XCB_COPY_FROM_PARENT, w, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                XCB_COPY_FROM_PARENT, 0, nullptr);
            SetText(w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, "many");
        }
        Sync();
        std::thread killer([&] {
            usleep(delay);
            StopServer();
        });
        std::string found = FindWindowText("absent", nullptr);
        killer.join();
        EXPECT_EQ(found, "0") << "killed after " << delay << " us";
        EXPECT_EQ(FindWindowText("many", nullptr), "0");
    }
}

// The finder keeps no state between searches: any thread may search.
TEST_F(Display, FindsFromAnyThread)
{
    xcb_window_t w = Window("Threaded Search", "T");
    Sync();
    std::string found[2];
    std::thread first([&] { found[0] = FindWindowText("Threaded", "T"); });
    std::thread second([&] { found[1] = FindWindowText("Search", nullptr); });
    first.join();
    second.join();
    EXPECT_EQ(found[0], Id(w));
    EXPECT_EQ(found[1], Id(w));
}

// The host program, as a user runs it.
TEST_F(Display, HostProgramFinds)
{
    xcb_window_t w = Window("Report - Draft", "Writer");
    FILE* out = popen(TESSARY_HOST " --find 'Report' Writ", "r");
    ASSERT_TRUE(out);
    char line[64] = "";
    ASSERT_TRUE(fgets(line, sizeof line, out));
    EXPECT_EQ(pclose(out), 0);
    EXPECT_EQ(std::string(line), Id(w) + "\n");
}

TEST(NoDisplay, AnswersZero)
{
    const char* displays[] = {nullptr, "", ":987", "not a display", "192.0.2.1:0"};
    for (const char* display : displays) {
        if (display)
            setenv("DISPLAY", display, 1);
        else
            unsetenv("DISPLAY");
        EXPECT_EQ(FindWindowText("anything", nullptr), "0") << (display ? display : "(unset)");
    }
}
