// A part of a desktop for the program tests, until it is killed:
//   gw-desktop-part panel top|bottom HEIGHT READY_FILE  a panel along the screen's edge that
//                                                       reserves its strip (a strut)
//   gw-desktop-part compositor READY_FILE               the owner of _NET_WM_CM_S0, as a
//                                                       compositing manager is
//   gw-desktop-part backdrop READY_FILE                 the desktop's background white
// READY_FILE is written once the X server has taken it.
#include <xcb/xcb.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : XCB_NONE;
    free(reply);
    return a;
}

void ready(xcb_connection_t* c, const char* file) {
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // a round trip: all is taken
    if (FILE* f = std::fopen(file, "w")) std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const bool panel = mode == "panel" && argc == 5, compositor = mode == "compositor" && argc == 3;
    const bool backdrop = mode == "backdrop" && argc == 3;
    if (!panel && !compositor && !backdrop) {
        std::fprintf(stderr, "usage: %s panel top|bottom HEIGHT READY_FILE | compositor READY_FILE | backdrop READY_FILE\n",
                     argv[0]);
        return 2;
    }
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c)) return 1;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&it);
    xcb_screen_t* screen = it.data;
    const xcb_window_t window = xcb_generate_id(c);
    if (backdrop) {
        const uint32_t white[] = {screen->white_pixel};
        xcb_change_window_attributes(c, screen->root, XCB_CW_BACK_PIXEL, white);
        xcb_clear_area(c, 0, screen->root, 0, 0, 0, 0);
        ready(c, argv[2]);
    } else if (compositor) {
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        const std::string selection = "_NET_WM_CM_S" + std::to_string(screenNumber);
        xcb_set_selection_owner(c, window, atom(c, selection.c_str()), XCB_CURRENT_TIME);
        ready(c, argv[2]);
    } else {
        const bool top = std::string(argv[2]) == "top";
        const int height = std::atoi(argv[3]), width = screen->width_in_pixels;
        const int y = top ? 0 : screen->height_in_pixels - height;
        const uint32_t values[] = {screen->white_pixel};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, int16_t(y), uint16_t(width),
                          uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL,
                          values);
        const xcb_atom_t dock = atom(c, "_NET_WM_WINDOW_TYPE_DOCK");
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &dock);
        // left, right, top, bottom, then the start and end of each along its edge
        uint32_t strut[12] = {};
        strut[top ? 2 : 3] = uint32_t(height);
        strut[top ? 8 : 10] = 0;
        strut[top ? 9 : 11] = uint32_t(width - 1);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_STRUT_PARTIAL"), XCB_ATOM_CARDINAL, 32,
                            12, strut);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_STRUT"), XCB_ATOM_CARDINAL, 32, 4,
                            strut);
        xcb_map_window(c, window);
        ready(c, argv[4]);
    }
    while (xcb_generic_event_t* e = xcb_wait_for_event(c)) free(e);  // until killed
    xcb_disconnect(c);
    return 0;
}
