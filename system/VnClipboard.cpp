// Text in and out of the system clipboard.
#include "system/VnSystem.h"

#include <limits.h>
#include <string.h>

namespace Vornel {

int FetchClipboardText(char *buffer, int size)
{
    if (buffer != nullptr && size < 1)
        return -1;
    if (!OpenClipboard(g_System.MainWindow))
        return -1;
    HANDLE data = IsClipboardFormatAvailable(CF_TEXT) ? GetClipboardData(CF_TEXT) : nullptr;
    if (data == nullptr) {
        CloseClipboard();
        return -1;
    }
    SIZE_T blockSize = GlobalSize(data);
    int result = 0;
    if (buffer == nullptr) {
        result = blockSize >= (SIZE_T)INT_MAX ? INT_MAX : (int)blockSize + 1;
    } else {
        // Another process may have changed the text since the size was
        // asked, and the block need not end in a terminator: copy what fits.
        const char *text = (const char *)GlobalLock(data);
        int n = 0;
        if (text != nullptr) {
            while (n < size - 1 && (SIZE_T)n < blockSize && text[n] != '\0') {
                buffer[n] = text[n];
                ++n;
            }
            GlobalUnlock(data);
        } else {
            result = -1;
        }
        buffer[n] = '\0';
    }
    CloseClipboard();
    return result;
}

int StoreClipboardText(const char *text)
{
    if (text == nullptr)
        return 0;
    size_t size = strlen(text) + 1;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
    if (block == nullptr)
        return 0;
    void *copy = GlobalLock(block);
    if (copy == nullptr) {
        GlobalFree(block);
        return 0;
    }
    memcpy(copy, text, size);
    GlobalUnlock(block);
    if (!OpenClipboard(g_System.MainWindow)) {
        GlobalFree(block);
        return 0;
    }
    EmptyClipboard();
    if (SetClipboardData(CF_TEXT, block) == nullptr)
        GlobalFree(block); // not taken: still ours
    CloseClipboard();
    return 0;
}

} // namespace Vornel
