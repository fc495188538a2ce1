// Fills the root window of $DISPLAY until it is ended:
//   rig_painter moving [changes a second]   a pattern that moves over the whole screen; the number
//   of
//                                           each change stands in 16 squares at the top left
//   rig_painter colours RRGGBB [RRGGBB ...]  equal vertical bands of known colours, painted once
// Prints "ready" when the first picture is on the screen.
#include <X11/Xlib.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr unsigned kNumberBits = 16;
constexpr unsigned kSquareSide = 32;  // pixels; survives lossy encoding

struct DisplayCloser {
    void operator()(Display* display) const noexcept { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

struct Canvas {
    Display* display;
    Window root;
    GC context;
    unsigned width;
    unsigned height;
};

unsigned long colour(unsigned red, unsigned green, unsigned blue) {
    return static_cast<unsigned long>(red) << 16 | green << 8 | blue;
}

void fill(const Canvas& screen,
          Drawable target,
          unsigned long pixel,
          int x,
          int y,
          unsigned width,
          unsigned height) {
    XSetForeground(screen.display, screen.context, pixel);
    XFillRectangle(screen.display, target, screen.context, x, y, width, height);
}

void reportReady(const Canvas& screen) {
    XSync(screen.display, False);
    std::puts("ready");
    std::fflush(stdout);
}

// A desktop's mixture: flat areas, soft gradients, and blocks of fine detail like text. As wide as
// two screens, its halves alike, so that a window onto it can move round.
Pixmap makePattern(const Canvas& screen) {
    const Pixmap pattern =
        XCreatePixmap(screen.display, screen.root, 2 * screen.width, screen.height,
                      static_cast<unsigned>(DefaultDepth(screen.display, 0)));
    fill(screen, pattern, colour(236, 236, 232), 0, 0, screen.width, screen.height);
    const int width = static_cast<int>(screen.width);
    const int height = static_cast<int>(screen.height);
    for (int x = 0; x < width; ++x) {  // a gradient over the upper third
        const auto shade = static_cast<unsigned>(x * 255 / width);
        fill(screen, pattern, colour(shade, 96, 255 - shade), x, 0, 1, screen.height / 3);
    }
    uint32_t random = 12345;
    for (int y = height / 3 + 8; y + 12 < height; y += 16) {  // lines of glyph-like marks
        for (int x = 8; x + 8 < width; x += 9) {
            random = random * 1664525 + 1013904223;
            if (random >> 29 != 0) {
                const unsigned glyphWidth = 2 + (random >> 20) % 6;
                const unsigned glyphHeight = 3 + (random >> 16) % 8;
                const unsigned ink = (random >> 10) % 96;
                fill(screen, pattern, colour(ink, ink, ink), x, y, glyphWidth, glyphHeight);
            }
        }
    }
    for (int i = 0; i < 12; ++i) {  // patches of strong colour
        random = random * 1664525 + 1013904223;
        const int x = static_cast<int>(random >> 8) % (width - width / 8);
        const int y = static_cast<int>(random >> 4) % (height - height / 8);
        fill(screen, pattern, random & 0xFFFFFF, std::abs(x), std::abs(y), screen.width / 10,
             screen.height / 10);
    }
    XCopyArea(screen.display, pattern, pattern, screen.context, 0, 0, screen.width, screen.height,
              width, 0);
    return pattern;
}

// The number of a change as black and white squares, lowest bit first: from it a reader of the
// recording tells which changes were caught.
void copyNumber(const Canvas& screen, Drawable strip, unsigned number) {
    for (unsigned bit = 0; bit < kNumberBits; ++bit) {
        fill(screen, strip, (number >> bit) % 2 == 0 ? 0 : 0xFFFFFF,
             static_cast<int>(bit * kSquareSide), 0, kSquareSide, kSquareSide);
    }
    XCopyArea(screen.display, strip, screen.root, screen.context, 0, 0, kNumberBits * kSquareSide,
              kSquareSide, 0, 0);
}

[[noreturn]] void paintMoving(const Canvas& screen, double changesPerSecond) {
    const Pixmap pattern = makePattern(screen);
    const Pixmap strip =
        XCreatePixmap(screen.display, screen.root, kNumberBits * kSquareSide, kSquareSide,
                      static_cast<unsigned>(DefaultDepth(screen.display, 0)));
    const auto interval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(1 / changesPerSecond));
    auto next = std::chrono::steady_clock::now();
    for (unsigned number = 1;; ++number) {
        XCopyArea(screen.display, pattern, screen.root, screen.context,
                  static_cast<int>(number * 6 % screen.width), kSquareSide, screen.width,
                  screen.height - kSquareSide, 0, kSquareSide);
        copyNumber(screen, strip, number);
        if (number == 1) {
            reportReady(screen);
        }
        XSync(screen.display, False);
        // Late changes aren't made up for: a burst of them would starve what is measured.
        next = std::max(next + interval, std::chrono::steady_clock::now());
        std::this_thread::sleep_until(next);
    }
}

[[noreturn]] void paintColours(const Canvas& screen, const std::vector<unsigned long>& colours) {
    for (size_t i = 0; i < colours.size(); ++i) {
        const auto left = static_cast<unsigned>(screen.width * i / colours.size());
        const auto right = static_cast<unsigned>(screen.width * (i + 1) / colours.size());
        fill(screen, screen.root, colours[i], static_cast<int>(left), 0, right - left,
             screen.height);
    }
    reportReady(screen);
    for (;;) {
        pause();
    }
}

int usage() {
    std::fputs("usage: rig_painter moving [changes a second] | colours RRGGBB...\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const DisplayPtr display(XOpenDisplay(nullptr));
    if (!display) {
        std::fputs("rig_painter: no display\n", stderr);
        return 1;
    }
    const Canvas screen = {display.get(), DefaultRootWindow(display.get()),
                           DefaultGC(display.get(), 0),
                           static_cast<unsigned>(DisplayWidth(display.get(), 0)),
                           static_cast<unsigned>(DisplayHeight(display.get(), 0))};
    XSetGraphicsExposures(screen.display, screen.context, False);
    if (mode == "moving") {
        const double rate = argc > 2 ? std::strtod(argv[2], nullptr) : 60;
        if (!(rate > 0)) {
            return usage();
        }
        paintMoving(screen, rate);
    }
    std::vector<unsigned long> colours;
    for (int i = 2; i < argc; ++i) {
        colours.push_back(std::strtoul(argv[i], nullptr, 16));
    }
    if (mode != "colours" || colours.empty()) {
        return usage();
    }
    paintColours(screen, colours);
}
