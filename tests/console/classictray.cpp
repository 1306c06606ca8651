// The classic system tray of the tests' own (the XEmbed tray of the freedesktop
// system tray protocol), as a desktop without status notifier items has one:
// it takes the selection _NET_SYSTEM_TRAY_S0 of the display in DISPLAY and
// says so to the other clients, and takes in each icon that asks to dock,
// embedding it in a window of its own. Prints "ready" once it manages the tray
// and "docked WINDOW" for each icon, WINDOW in hexadecimal.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>

namespace {

const long requestDock = 0;
const int iconSide = 22;

} // namespace

int main()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "classictray: cannot open the display\n");
        return 1;
    }
    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);
    const Window tray = XCreateSimpleWindow(display, root, 400, 0, 10 * iconSide, iconSide, 0, 0, 0);
    const Atom selection = XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False);
    const Atom opcode = XInternAtom(display, "_NET_SYSTEM_TRAY_OPCODE", False);
    const Atom manager = XInternAtom(display, "MANAGER", False);
    const Atom orientation = XInternAtom(display, "_NET_SYSTEM_TRAY_ORIENTATION", False);
    const long horizontal = 0;
    XChangeProperty(display, tray, orientation, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&horizontal), 1);
    XMapWindow(display, tray);
    XSetSelectionOwner(display, selection, tray, CurrentTime);
    if (XGetSelectionOwner(display, selection) != tray) {
        std::fprintf(stderr, "classictray: another tray manages the display\n");
        return 1;
    }
    // Icons made before the tray came look out for this.
    XEvent announce {};
    announce.xclient.type = ClientMessage;
    announce.xclient.window = root;
    announce.xclient.message_type = manager;
    announce.xclient.format = 32;
    announce.xclient.data.l[0] = CurrentTime;
    announce.xclient.data.l[1] = static_cast<long>(selection);
    announce.xclient.data.l[2] = static_cast<long>(tray);
    XSendEvent(display, root, False, StructureNotifyMask, &announce);
    XFlush(display);
    std::printf("ready\n");
    std::fflush(stdout);

    int docked = 0;
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != ClientMessage || event.xclient.message_type != opcode
            || event.xclient.data.l[1] != requestDock)
            continue;
        const Window icon = static_cast<Window>(event.xclient.data.l[2]);
        XReparentWindow(display, icon, tray, docked * iconSide, 0);
        XResizeWindow(display, icon, iconSide, iconSide);
        XMapWindow(display, icon);
        XFlush(display);
        ++docked;
        std::printf("docked 0x%lx\n", static_cast<unsigned long>(icon));
        std::fflush(stdout);
    }
}
