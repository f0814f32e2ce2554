// Drives a program's window from outside for the end-to-end runs:
//   VnGameControl rect [caption]   waits for the window (by its caption, the
//                                  game's by default) and prints its client
//                                  rectangle on the screen: x y width height
//   VnGameControl close [caption]  closes it as the close box does
// Exit 1 when the window does not appear within ten seconds.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cstring>

namespace {

// A caption given on the command line is read from its wide form, which
// keeps every character whatever the code page.
HWND FindProgramWindow(const wchar_t *given)
{
    // The game's caption in its code page (the literal is compiled to it).
    const char *caption = "ポロンタ";
    for (int i = 0; i < 200; ++i) {
        HWND window = given != nullptr ? FindWindowW(nullptr, given) : FindWindowA(nullptr, caption);
        if (window != nullptr && IsWindowVisible(window))
            return window;
        Sleep(50);
    }
    return nullptr;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2 && argc != 3)
        return 2;
    int count = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
    HWND window = FindProgramWindow(argc == 3 && wide != nullptr && count == 3 ? wide[2] : nullptr);
    LocalFree(wide);
    if (window == nullptr) {
        fprintf(stderr, "VnGameControl: no window\n");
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
