// Test tool: input as a user gives it, through the X server's test extension, so that the window
// tests can click and type under a bare X server. Positions are in the window's own pixels.
//   x_input WINDOW-ID click X Y BUTTON     (BUTTON 1 the left, 3 the right)
//   x_input WINDOW-ID key KEY [MODIFIER]   (X key names: F5, r; MODIFIER: Control_L)
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void press_key(Display* display, const char* name, bool down) {
  KeySym sym = XStringToKeysym(name);
  if (sym == NoSymbol) {
    std::fprintf(stderr, "x_input: no key %s\n", name);
    std::exit(2);
  }
  XTestFakeKeyEvent(display, XKeysymToKeycode(display, sym), down ? True : False, CurrentTime);
}

}  // namespace

int main(int argc, char** argv) {
  bool click = argc == 6 && std::strcmp(argv[2], "click") == 0;
  bool key = (argc == 4 || argc == 5) && std::strcmp(argv[2], "key") == 0;
  if (!click && !key) {
    std::fprintf(stderr,
                 "usage: x_input WINDOW-ID click X Y BUTTON | x_input WINDOW-ID key KEY "
                 "[MODIFIER]\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "x_input: no display\n");
    return 1;
  }
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    std::fprintf(stderr, "x_input: the X server has no test extension\n");
    return 1;
  }
  Window window = std::strtoul(argv[1], nullptr, 0);
  if (click) {
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), std::atoi(argv[3]),
                          std::atoi(argv[4]), &x, &y, &child);
    unsigned button = static_cast<unsigned>(std::atoi(argv[5]));
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display, button, True, CurrentTime);
    XTestFakeButtonEvent(display, button, False, CurrentTime);
  } else {
    // Without a window manager, the keyboard's focus follows no click: it is given here.
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    if (argc == 5) press_key(display, argv[4], true);
    press_key(display, argv[3], true);
    press_key(display, argv[3], false);
    if (argc == 5) press_key(display, argv[4], false);
  }
  XSync(display, False);
  XCloseDisplay(display);
  return 0;
}
