// Test helper: waits for a top-level window with the given title and asks it to close the way
// a window manager does when the user clicks the close button (WM_DELETE_WINDOW).
//
//   close_window <title> [seconds to wait]     exit 0: asked; 1: no such window appeared

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

// A window can go between the listing of its parent and the questions about it (a toolkit
// makes and drops short-lived windows while it starts); the default handler would end this
// program on that BadWindow. The failed request just answers nothing.
int ignore_error(Display*, XErrorEvent*) { return 0; }

std::string title_of(Display* display, Window window) {
  XTextProperty property;
  std::string title;
  if (XGetWMName(display, window, &property) && property.value) {
    title.assign(reinterpret_cast<const char*>(property.value), property.nitems);
    XFree(property.value);
  }
  return title;
}

Window find(Display* display, Window parent, const std::string& title) {
  Window root_return, parent_return;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, parent, &root_return, &parent_return, &children, &count)) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < count && !found; ++i) {
    XWindowAttributes attributes;
    if (title_of(display, children[i]) == title &&
        XGetWindowAttributes(display, children[i], &attributes) &&
        attributes.map_state == IsViewable) {
      found = children[i];
    } else {
      found = find(display, children[i], title);
    }
  }
  if (children) XFree(children);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: close_window <title> [seconds]\n");
    return 2;
  }
  const std::string title = argv[1];
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 30;
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "close_window: no display\n");
    return 2;
  }
  XSetErrorHandler(ignore_error);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  Window window = 0;
  while (!(window = find(display, DefaultRootWindow(display), title))) {
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "close_window: no window titled \"%s\"\n", title.c_str());
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
  XCloseDisplay(display);
  return 0;
}
