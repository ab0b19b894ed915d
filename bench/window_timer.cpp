// Times a program from its start to the moment X maps its top-level window with a given title,
// and prints the milliseconds. Usage: window_timer TITLE COMMAND [ARG...]
#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

bool HasTitle(Display* display, Window window, const char* title) {
    char* name = nullptr;
    // XFetchName returns 0 for a window without a name, which counts as no match.
    if (XFetchName(display, window, &name) == 0 || name == nullptr) return false;
    const bool same = std::strcmp(name, title) == 0;
    XFree(name);
    return same;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: window_timer TITLE COMMAND [ARG...]\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "window_timer: no X display\n");
        return 2;
    }
    // The request is sent, and by XSync handled by the server, before the child exists, so even a
    // fast program's window is not mapped unseen.
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);

    // Taken before the fork, so process creation and loading count in the time.
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        execvp(argv[2], argv + 2);
        // Reached only when execvp failed; _exit leaves without running the exit handlers
        // inherited from the parent.
        _exit(127);
    }
    const auto deadline = start + std::chrono::seconds(30);
    int status = 1;
    while (std::chrono::steady_clock::now() < deadline) {
        // With no event queued XNextEvent would block past the deadline, so the connection is
        // polled for at most 100 ms and the clock is looked at again.
        if (XPending(display) == 0) {
            pollfd fd{ConnectionNumber(display), POLLIN, 0};
            poll(&fd, 1, 100);
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MapNotify && HasTitle(display, event.xmap.window, argv[1])) {
            const std::chrono::duration<double, std::milli> shown =
                std::chrono::steady_clock::now() - start;
            std::printf("%.2f\n", shown.count());
            status = 0;
            break;
        }
    }
    // The program is ended and reaped whether its window was seen or the 30 seconds ran out.
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    XCloseDisplay(display);
    return status;
}
