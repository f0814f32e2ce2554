// Drives the game's window from outside for the end-to-end run:
//   VnGameControl rect    waits for the window (by its caption) and prints
//                         its client rectangle on the screen: x y width height
//   VnGameControl close   closes it as the close box does
// Exit 1 when the window does not appear within ten seconds.
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

HWND FindGameWindow()
{
    // The caption in the game's code page (the literal is compiled to it).
    const char *caption = "ポロンタ";
    for (int i = 0; i < 200; ++i) {
        HWND window = FindWindowA(nullptr, caption);
        if (window != nullptr && IsWindowVisible(window))
            return window;
        Sleep(50);
    }
    return nullptr;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    HWND window = FindGameWindow();
    if (window == nullptr) {
        fprintf(stderr, "VnGameControl: no game window\n");
        return 1;
    }
    if (strcmp(argv[1], "rect") == 0) {
        RECT client;
        GetClientRect(window, &client);
        POINT origin = {0, 0};
        ClientToScreen(window, &origin);
        printf("%ld %ld %ld %ld\n", origin.x, origin.y, client.right - client.left, client.bottom - client.top);
        return 0;
    }
    if (strcmp(argv[1], "close") == 0) {
        PostMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0);
        return 0;
    }
    return 2;
}
