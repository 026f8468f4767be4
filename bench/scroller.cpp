// A full-screen window that scrolls a page of text at a steady rate, so every
// frame of a screen recording differs: the changing content for the recorder
// benchmarks. Runs until killed.
//   scroller [--fps N]
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

// Fullscreen text scroller; a bare "--fps N" pair sets the frame rate, and the last pair wins.
int main(int argc, char** argv) {
    int fps = 60;
    // Stops one short of argc so argv[i + 1] exists; a trailing "--fps" with no value is ignored.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--fps") == 0) fps = std::atoi(argv[i + 1]);
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "scroller: cannot open display\n");
        return 1;
    }
    int screen = DefaultScreen(display);
    int width = DisplayWidth(display, screen), height = DisplayHeight(display, screen);
    XSetWindowAttributes attributes{};
    // Override-redirect keeps the window manager from moving or decorating it, so it covers the
    // screen at 0,0.
    attributes.override_redirect = True;
    attributes.background_pixel = WhitePixel(display, screen);
    Window window = XCreateWindow(display, RootWindow(display, screen), 0, 0, width, height, 0, CopyFromParent,
                                  InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(display, window);
    GC gc = XCreateGC(display, window, 0, nullptr);
    XFontStruct* font = XLoadQueryFont(display, "fixed");
    if (font) XSetFont(display, gc, font->fid);
    const int lineHeight = 14;
    // One line taller than the screen, so the line entering at the bottom is drawn off-screen
    // before it scrolls into view.
    Pixmap page = XCreatePixmap(display, window, width, height + lineHeight, DefaultDepth(display, screen));
    // The window ID is flushed at once, so a parent reading a pipe sees "ready" before the first
    // frame.
    std::printf("ready %lu\n", window);
    std::fflush(stdout);
    auto next = std::chrono::steady_clock::now();
    long line = 0;
    int shift = 0;
    while (true) {
        // Scroll by 2 pixels a frame; a new line of text enters at the bottom.
        XSetForeground(display, gc, WhitePixel(display, screen));
        XFillRectangle(display, page, gc, 0, 0, width, height + lineHeight);
        XSetForeground(display, gc, BlackPixel(display, screen));
        // Starting at -shift moves every line up by shift pixels. With shift 6 the first baseline
        // is -6 + 14 = 8, and n counts lines from `line`.
        for (int y = -shift, n = 0; y < height + lineHeight; y += lineHeight, ++n) {
            std::string text = "Line " + std::to_string(line + n) +
                               ": the quick brown fox jumps over the lazy dog 0123456789 " +
                               std::string(size_t((line + n) % 40), '#');
            for (int x = 8; x < width; x += 620)
                XDrawString(display, page, gc, x, y + lineHeight, text.c_str(), int(text.size()));
        }
        // Only the top width by height of the page is shown; the extra line stays hidden.
        XCopyArea(display, page, window, gc, 0, 0, width, height, 0, 0);
        XFlush(display);
        shift += 2;
        // Shift goes 2, 4, …, 14 and then resets, so `line` advances every 7 frames, about 8.6
        // lines a second at 60 fps.
        if (shift >= lineHeight) {
            shift = 0;
            ++line;
        }
        // Deadlines step from the previous deadline, not from now, so a late frame does not shift
        // the later ones. At 60 fps the step is 16666 µs.
        next += std::chrono::microseconds(1000000 / fps);
        std::this_thread::sleep_until(next);
        // Queued events are read and dropped so the client queue does not grow.
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
        }
    }
}
