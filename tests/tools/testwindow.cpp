// quill-testwindow: one X11 window with exactly the properties an end-to-end
// test asks for, filled with one known colour.
//
//   quill-testwindow [--title T | --no-title] [--class instance.Class]
//                    [--pid N | --no-pid] [--size WxH] [--pos X,Y]
//                    [--opacity 0..1] [--type normal|utility|dock|dialog]
//                    [--skip-taskbar] [--override-redirect] [--color RRGGBB]
//                    [--gtk-app-id ID] [--compound-title T] [--chart | --text]
//                    [--argb ALPHA] [--shape disc] [--square RRGGBB]
//                    [--no-background]
//   quill-testwindow --wm-probe
//
// --compound-title sets WM_NAME in COMPOUND_TEXT (as older toolkits do for
// text outside Latin-1) and no _NET_WM_NAME. --chart paints the colour chart
// of support/ColourChart.h as equal patches filling the window; --text paints
// a page of black text on white.
//
// --argb gives the window a 32-bit visual with an alpha channel and fills it
// with the colour at that alpha (0..1), premultiplied as Render expects.
// --shape disc cuts the window to the largest disc that fits (a bounding
// shape). --square draws a 100x100 square of that colour in the middle of
// the window, redrawn in the middle whenever the window is resized.
// --no-background gives the window no background (None), as toolkits that
// paint every pixel themselves do: the server then leaves exposed parts as
// they were until the program paints them.
//
// It prints "ready <window id in decimal>" once the window is mapped and
// painted, then runs until it is killed. When its standard input is a pipe or
// a socket it also ends when that input closes, so a window started by a test
// never outlives the test.
//
// --wm-probe opens no window: it waits until the window manager answers a
// request from its event loop, and exits 0 then (1 after 15 s). A window
// manager that has announced itself may still be starting up, and a window
// mapped during that time can be lost.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <clocale>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/ColourChart.h"

namespace {

enum class Content { colour, chart, text };

struct Options {
    std::optional<std::string> title = std::string("testwindow");
    std::string instance = "testwindow";
    std::string className = "TestWindow";
    std::optional<long> pid = static_cast<long>(::getpid());
    unsigned width = 400;
    unsigned height = 300;
    int x = 100;
    int y = 100;
    std::optional<double> opacity;
    std::optional<std::string> type;
    bool skipTaskbar = false;
    bool overrideRedirect = false;
    bool noBackground = false;
    unsigned long rgb = 0x3366cc;
    std::optional<std::string> gtkAppId;
    std::optional<std::string> compoundTitle;
    Content content = Content::colour;
    bool wmProbe = false;
    std::optional<double> argb;
    bool disc = false;
    std::optional<unsigned long> square;
};

[[noreturn]] void usage(const std::string& problem) {
    std::fprintf(stderr, "quill-testwindow: %s\n", problem.c_str());
    std::exit(64);
}

template <typename T>
bool parseWhole(const std::string& text, T& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    long long parsed = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') return false;
    value = static_cast<T>(parsed);
    return true;
}

// Splits "AxB" (or "A,B") at `separator` into two whole numbers.
template <typename T>
bool parsePair(const std::string& text, char separator, T& first, T& second) {
    auto at = text.find(separator);
    if (at == std::string::npos) return false;
    return parseWhole(text.substr(0, at), first) && parseWhole(text.substr(at + 1), second);
}

unsigned long parseColour(const std::string& flag, const std::string& text) {
    char* end = nullptr;
    unsigned long rgb = std::strtoul(text.c_str(), &end, 16);
    if (text.size() != 6 || *end != '\0') usage(flag + " wants RRGGBB");
    return rgb;
}

Options parseOptions(int argc, char** argv) {
    Options options;
    std::vector<std::string> args(argv + 1, argv + argc);
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& flag = args[i];
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) usage(flag + " needs a value");
            return args[++i];
        };
        if (flag == "--title") {
            options.title = value();
        } else if (flag == "--no-title") {
            options.title.reset();
        } else if (flag == "--class") {
            const std::string& both = value();
            auto dot = both.find('.');
            if (dot == std::string::npos) usage("--class wants instance.Class");
            options.instance = both.substr(0, dot);
            options.className = both.substr(dot + 1);
        } else if (flag == "--pid") {
            long pid = 0;
            if (!parseWhole(value(), pid)) usage("--pid wants a number");
            options.pid = pid;
        } else if (flag == "--no-pid") {
            options.pid.reset();
        } else if (flag == "--size") {
            if (!parsePair(value(), 'x', options.width, options.height) || options.width == 0 ||
                options.height == 0)
                usage("--size wants WxH");
        } else if (flag == "--pos") {
            if (!parsePair(value(), ',', options.x, options.y)) usage("--pos wants X,Y");
        } else if (flag == "--opacity") {
            char* end = nullptr;
            const std::string& text = value();
            double opacity = std::strtod(text.c_str(), &end);
            if (text.empty() || *end != '\0' || !(opacity >= 0 && opacity <= 1)) usage("--opacity wants 0..1");
            options.opacity = opacity;
        } else if (flag == "--type") {
            const std::string& type = value();
            if (type != "normal" && type != "utility" && type != "dock" && type != "dialog")
                usage("--type wants normal, utility, dock or dialog");
            options.type = type;
        } else if (flag == "--skip-taskbar") {
            options.skipTaskbar = true;
        } else if (flag == "--override-redirect") {
            options.overrideRedirect = true;
        } else if (flag == "--no-background") {
            options.noBackground = true;
        } else if (flag == "--color") {
            options.rgb = parseColour(flag, value());
        } else if (flag == "--gtk-app-id") {
            options.gtkAppId = value();
        } else if (flag == "--compound-title") {
            options.compoundTitle = value();
            options.title.reset();
        } else if (flag == "--chart") {
            options.content = Content::chart;
        } else if (flag == "--text") {
            options.content = Content::text;
        } else if (flag == "--argb") {
            char* end = nullptr;
            const std::string& text = value();
            double alpha = std::strtod(text.c_str(), &end);
            if (text.empty() || *end != '\0' || !(alpha >= 0 && alpha <= 1)) usage("--argb wants 0..1");
            options.argb = alpha;
        } else if (flag == "--shape") {
            if (value() != "disc") usage("--shape wants disc");
            options.disc = true;
        } else if (flag == "--square") {
            options.square = parseColour(flag, value());
        } else if (flag == "--wm-probe") {
            options.wmProbe = true;
        } else {
            usage("unknown flag " + flag);
        }
    }
    return options;
}

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

struct XFreeDeleter {
    void operator()(void* data) const { XFree(data); }
};

Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

void setCardinal(Display* display, Window window, const char* name, unsigned long value) {
    XChangeProperty(display, window, atom(display, name), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&value), 1);
}

void setAtoms(Display* display, Window window, const char* name, const std::vector<Atom>& values) {
    XChangeProperty(display, window, atom(display, name), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(values.data()), static_cast<int>(values.size()));
}

void setUtf8(Display* display, Window window, const char* name, const std::string& text) {
    XChangeProperty(display, window, atom(display, name), atom(display, "UTF8_STRING"), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
}

// The pixel value of the colour in the default colormap.
unsigned long pixelFor(Display* display, unsigned long rgb) {
    XColor color{};
    color.red = static_cast<unsigned short>(((rgb >> 16) & 0xff) * 257);
    color.green = static_cast<unsigned short>(((rgb >> 8) & 0xff) * 257);
    color.blue = static_cast<unsigned short>((rgb & 0xff) * 257);
    color.flags = DoRed | DoGreen | DoBlue;
    if (XAllocColor(display, DefaultColormap(display, DefaultScreen(display)), &color)) return color.pixel;
    return rgb;
}

void setProperties(Display* display, Window window, const Options& options) {
    if (options.title) {
        XStoreName(display, window, options.title->c_str());
        setUtf8(display, window, "_NET_WM_NAME", *options.title);
    }
    if (options.compoundTitle) {
        // The conversion needs a UTF-8 locale; the text is given in UTF-8.
        if (!std::setlocale(LC_CTYPE, "C.UTF-8") || !XSupportsLocale()) usage("no UTF-8 locale for --compound-title");
        char* list[] = {const_cast<char*>(options.compoundTitle->c_str())};
        XTextProperty property{};
        if (Xutf8TextListToTextProperty(display, list, 1, XCompoundTextStyle, &property) != Success)
            usage("--compound-title cannot be put into COMPOUND_TEXT");
        XSetWMName(display, window, &property);
        XFree(property.value);
    }

    std::string instance = options.instance;
    std::string className = options.className;
    XClassHint classHint{instance.data(), className.data()};
    XSetClassHint(display, window, &classHint);

    // Ask the window manager to keep the requested position and size.
    XSizeHints sizeHints{};
    sizeHints.flags = USPosition | USSize | PPosition | PSize;
    sizeHints.x = options.x;
    sizeHints.y = options.y;
    sizeHints.width = static_cast<int>(options.width);
    sizeHints.height = static_cast<int>(options.height);
    XSetWMNormalHints(display, window, &sizeHints);

    if (options.pid) setCardinal(display, window, "_NET_WM_PID", static_cast<unsigned long>(*options.pid));
    if (options.opacity) {
        setCardinal(display, window, "_NET_WM_WINDOW_OPACITY",
                    static_cast<unsigned long>(std::lround(*options.opacity * 4294967295.0)));
    }
    if (options.type) {
        std::string name = "_NET_WM_WINDOW_TYPE_";
        for (char c : *options.type) name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        setAtoms(display, window, "_NET_WM_WINDOW_TYPE", {atom(display, name.c_str())});
    }
    if (options.skipTaskbar) setAtoms(display, window, "_NET_WM_STATE", {atom(display, "_NET_WM_STATE_SKIP_TASKBAR")});
    if (options.gtkAppId) setUtf8(display, window, "_GTK_APPLICATION_ID", *options.gtkAppId);
}

// Paints the window's content: one colour, the colour chart, or a page of text.
class Painter {
public:
    // `background` is the pixel of the window's own colour (with its alpha on
    // a 32-bit visual).
    Painter(Display* display, Window window, const Options& options, unsigned long background)
        : display_(display),
          window_(window),
          options_(options),
          background_(background),
          gc_(XCreateGC(display, window, 0, nullptr)) {
        if (options.content == Content::text) font_ = XLoadQueryFont(display, "fixed");
    }
    ~Painter() {
        if (font_) XFreeFont(display_, font_);
        XFreeGC(display_, gc_);
    }
    Painter(const Painter&) = delete;
    Painter& operator=(const Painter&) = delete;

    void paint() {
        XWindowAttributes attributes{};
        XGetWindowAttributes(display_, window_, &attributes);
        const int width = attributes.width, height = attributes.height;
        switch (options_.content) {
        case Content::colour:
            XSetForeground(display_, gc_, background_);
            XFillRectangle(display_, window_, gc_, 0, 0, unsigned(width), unsigned(height));
            break;
        case Content::chart:
            for (size_t i = 0; i < quill::test::kColourChart.size(); ++i) {
                int column = int(i) % quill::test::kChartColumns, row = int(i) / quill::test::kChartColumns;
                int x0 = column * width / quill::test::kChartColumns, x1 = (column + 1) * width / quill::test::kChartColumns;
                int y0 = row * height / quill::test::kChartRows, y1 = (row + 1) * height / quill::test::kChartRows;
                fill(quill::test::kColourChart[i], x0, y0, x1 - x0, y1 - y0);
            }
            break;
        case Content::text: paintText(width, height); break;
        }
        if (options_.square) {
            // Opaque on a 32-bit visual too.
            XSetForeground(display_, gc_, pixelFor(display_, *options_.square) | (options_.argb ? 0xff000000ul : 0));
            XFillRectangle(display_, window_, gc_, (width - 100) / 2, (height - 100) / 2, 100, 100);
        }
    }

private:
    void fill(unsigned long rgb, int x, int y, int width, int height) {
        XSetForeground(display_, gc_, pixelFor(display_, rgb));
        XFillRectangle(display_, window_, gc_, x, y, unsigned(width), unsigned(height));
    }

    // Lines of made-up words, the same on every run, from margin to margin.
    void paintText(int width, int height) {
        fill(0xffffff, 0, 0, width, height);
        XSetForeground(display_, gc_, pixelFor(display_, 0x000000));
        if (font_) XSetFont(display_, gc_, font_->fid);
        const int ascent = font_ ? font_->ascent : 11, lineHeight = font_ ? font_->ascent + font_->descent + 2 : 15;
        const int charWidth = font_ ? font_->max_bounds.width : 6;
        static const char* const words[] = {"the", "screen", "records", "window", "capture", "of", "text",
                                            "and", "sharp", "frames", "encoder", "quality", "x264", "still",
                                            "colour", "pixels", "display", "every", "line", "a"};
        unsigned seed = 12345;
        for (int y = 8 + ascent; y + lineHeight < height; y += lineHeight) {
            std::string line;
            while (true) {
                seed = seed * 1103515245u + 12345u;
                std::string word = words[(seed >> 16) % (sizeof words / sizeof words[0])];
                if (int(line.size() + word.size() + 1) * charWidth > width - 16) break;
                line += word + ' ';
            }
            XDrawString(display_, window_, gc_, 8, y, line.c_str(), int(line.size()));
        }
    }

    Display* display_;
    Window window_;
    const Options& options_;
    unsigned long background_;
    GC gc_;
    XFontStruct* font_ = nullptr;
};

// Asks for the frame extents of an unmapped window (_NET_REQUEST_FRAME_EXTENTS)
// until the window manager sets them: it does that from its event loop only.
// The request is repeated because one sent during start-up can be dropped.
int probeWindowManager(Display* display) {
    constexpr int kAttempts = 150;        // 15 s in all
    constexpr int kAttemptWaitMs = 100;   // per request
    Window root = DefaultRootWindow(display);
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    Window probe = XCreateWindow(display, root, -10, -10, 1, 1, 0, CopyFromParent, InputOutput, CopyFromParent,
                                 CWEventMask, &attributes);
    Atom request = atom(display, "_NET_REQUEST_FRAME_EXTENTS");
    Atom extents = atom(display, "_NET_FRAME_EXTENTS");
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        XEvent message{};
        message.xclient.type = ClientMessage;
        message.xclient.window = probe;
        message.xclient.message_type = request;
        message.xclient.format = 32;
        XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &message);
        XFlush(display);

        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        ::poll(&fd, 1, kAttemptWaitMs);
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
        }
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* raw = nullptr;
        bool answered = XGetWindowProperty(display, probe, extents, 0, 4, False, AnyPropertyType, &type, &format,
                                           &count, &after, &raw) == Success &&
                        type != None;
        std::unique_ptr<unsigned char, XFreeDeleter> data(raw);
        if (answered) {
            XDestroyWindow(display, probe);
            std::printf("window manager ready\n");
            return 0;
        }
    }
    std::fprintf(stderr, "quill-testwindow: the window manager did not answer\n");
    return 1;
}

// Standard input counts only when it is a pipe or a socket: a window started
// in the background of a shell script (stdin /dev/null) runs until killed.
bool watchesInput() {
    struct stat info {};
    if (::fstat(STDIN_FILENO, &info) != 0) return false;
    return S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode);
}

}  // namespace

int main(int argc, char** argv) {
    Options options = parseOptions(argc, argv);

    DisplayPtr owner(XOpenDisplay(nullptr));
    if (!owner) {
        const char* name = std::getenv("DISPLAY");
        std::fprintf(stderr, "quill-testwindow: cannot open display %s\n", name ? name : "(unset)");
        return 1;
    }
    Display* display = owner.get();
    if (options.wmProbe) return probeWindowManager(display);
    int screen = DefaultScreen(display);
    Visual* visual = DefaultVisual(display, screen);
    int depth = DefaultDepth(display, screen);
    Colormap colormap = DefaultColormap(display, screen);
    unsigned long pixel = 0;
    XVisualInfo argbVisual{};
    if (options.argb) {
        if (!XMatchVisualInfo(display, screen, 32, TrueColor, &argbVisual)) {
            std::fprintf(stderr, "quill-testwindow: the server has no 32-bit visual\n");
            return 1;
        }
        visual = argbVisual.visual;
        depth = 32;
        colormap = XCreateColormap(display, RootWindow(display, screen), visual, AllocNone);
        auto channel = [&](int shift) {
            return static_cast<unsigned long>(std::lround(double((options.rgb >> shift) & 0xff) * *options.argb));
        };
        pixel = (static_cast<unsigned long>(std::lround(255 * *options.argb)) << 24) | (channel(16) << 16) |
                (channel(8) << 8) | channel(0);
    } else {
        pixel = pixelFor(display, options.content == Content::text ? 0xffffff : options.rgb);
    }

    XSetWindowAttributes attributes{};
    attributes.background_pixel = pixel;
    attributes.border_pixel = 0;
    attributes.colormap = colormap;
    attributes.override_redirect = options.overrideRedirect ? True : False;
    attributes.event_mask = ExposureMask | StructureNotifyMask;
    Window window = XCreateWindow(display, RootWindow(display, screen), options.x, options.y, options.width,
                                  options.height, 0, depth, InputOutput, visual,
                                  (options.noBackground ? CWBackPixmap : CWBackPixel) | CWBorderPixel | CWColormap |
                                      CWOverrideRedirect | CWEventMask,
                                  &attributes);
    if (options.disc) {
        Pixmap mask = XCreatePixmap(display, window, options.width, options.height, 1);
        GC maskGc = XCreateGC(display, mask, 0, nullptr);
        XSetForeground(display, maskGc, 0);
        XFillRectangle(display, mask, maskGc, 0, 0, options.width, options.height);
        XSetForeground(display, maskGc, 1);
        unsigned side = std::min(options.width, options.height);
        XFillArc(display, mask, maskGc, int(options.width - side) / 2, int(options.height - side) / 2, side, side, 0,
                 360 * 64);
        XShapeCombineMask(display, window, ShapeBounding, 0, 0, mask, ShapeSet);
        XFreeGC(display, maskGc);
        XFreePixmap(display, mask);
    }
    setProperties(display, window, options);

    Painter painter(display, window, options, pixel);
    XMapWindow(display, window);
    XFlush(display);

    const bool watchInput = watchesInput();
    bool mapped = false;
    bool painted = false;
    bool announced = false;
    for (;;) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && event.xmap.window == window) {
                mapped = true;
            } else if (event.type == ConfigureNotify && event.xconfigure.window == window && options.square) {
                XClearArea(display, window, 0, 0, 0, 0, True);  // the square moves to the new middle
            } else if (event.type == Expose && event.xexpose.window == window) {
                // The last of a run of exposures repaints the whole window.
                if (event.xexpose.count == 0) painter.paint();
                painted = true;
            } else if (event.type == DestroyNotify && event.xdestroywindow.window == window) {
                return 0;
            }
        }
        if (mapped && painted && !announced) {
            XSync(display, False);
            std::printf("ready %lu\n", window);
            std::fflush(stdout);
            announced = true;
        }
        if (XPending(display) > 0) continue;   // XSync may have queued events

        pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (::poll(fds, watchInput ? 2 : 1, -1) < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return 1;   // the X server went away
        if (watchInput && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            char buffer[256];
            ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) return 0;
        }
    }
}
