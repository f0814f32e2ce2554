// Network start and stop, the hidden socket window, the per-pump step, the
// dispatch of socket events and the handle table.
#include "network/VnNetworkInternal.h"

#include "system/VnSystem.h"

#include <stdarg.h>
#include <string.h>

namespace Vornel {

// Shared by every network file. The sentinels and the two limits carry their member initialisers;
// the rest starts zeroed.
NetworkState g_Network;

namespace {

const char SOCKET_WINDOW_CLASS[] = "WinSockProc";
// Set only through the test hook; a nonzero value makes the matching StartNetwork step fail.
int g_StartFailure = NETWORK_START_OK;

// Back to the state of a process that never started the network.
void ResetNetworkState()
{
    memset(g_Network.table, 0, sizeof(g_Network.table));
    // Links head and tail back to each other, so the list is empty again.
    InitLinkList(&g_Network.listHead, &g_Network.listTail);
    g_Network.nextCheck = 0;
    g_Network.started = 0;
    memset(g_Network.localAddress, 0, sizeof(g_Network.localAddress));
    g_Network.parentWindow = nullptr;
    g_Network.hiddenWindow = nullptr;
    g_Network.messageModeOff = 0;
    g_Network.autoCloseOff = 0;
    g_Network.windowDestroyed = 0;
    g_Network.maxMessageSize = NETWORK_DEFAULT_MAX_MESSAGE;
    g_Network.receiveCap = NETWORK_DEFAULT_RECEIVE_CAP;
}

// First IPv4 address of the local host name; 0 when it does not resolve.
void ReadLocalAddress()
{
    memset(g_Network.localAddress, 0, sizeof(g_Network.localAddress));
    char name[256];
    if (gethostname(name, (int)sizeof(name)) != 0)
        return;
    // Forcing a terminator keeps gethostbyname inside the buffer.
    name[sizeof(name) - 1] = '\0';
    const hostent *host = gethostbyname(name);
    // Only a 4-byte address entry with at least one address is taken; otherwise localAddress stays
    // cleared.
    if (host == nullptr || host->h_length != 4 || host->h_addr_list == nullptr || host->h_addr_list[0] == nullptr)
        return;
    memcpy(g_Network.localAddress, host->h_addr_list[0], 4);
}

int RegisterSocketWindowClass()
{
    if (g_StartFailure == NETWORK_START_FAIL_REGISTER)
        return 0;
    WNDCLASSEXA windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = SocketWindowProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.hCursor = LoadCursorA(nullptr, (LPCSTR)IDC_ARROW);
    windowClass.hbrBackground = (HBRUSH)GetStockObject(NULL_BRUSH);
    windowClass.lpszClassName = SOCKET_WINDOW_CLASS;
    // Judged by the result alone: Wine reports a second registration with
    // a last error of 0.
    return RegisterClassExA(&windowClass) != 0;
}

HWND CreateSocketWindow(HWND parent)
{
    if (g_StartFailure == NETWORK_START_FAIL_WINDOW)
        return nullptr;
    if (parent == nullptr)
        parent = GetEngineWindow();
    const DWORD style = parent != nullptr ? WS_CHILD | WS_MINIMIZE : WS_MINIMIZE;
    return CreateWindowExA(WS_EX_TRANSPARENT, SOCKET_WINDOW_CLASS, SOCKET_WINDOW_CLASS, style, 0, 0, 0, 0, parent,
                           nullptr, GetModuleHandleA(nullptr), nullptr);
}

// A failed start leaves nothing behind, so that a later start can succeed.
int FailStart(const char *line, int registered, int cleanup)
{
    LogNetworkText(line);
    // StartNetwork passes registered only when window creation failed after the class was
    // registered, and cleanup once WSAStartup succeeded. A version mismatch passes (0, 1).
    if (registered)
        UnregisterClassA(SOCKET_WINDOW_CLASS, GetModuleHandleA(nullptr));
    if (cleanup)
        WSACleanup();
    // Balances the IndentNetworkLog at the top of StartNetwork.
    UnindentNetworkLog();
    return -1;
}

void DestroySocketWindow()
{
    if (g_Network.hiddenWindow == nullptr)
        return;
    // Once the message is dispatched, SocketWindowProc's WM_CLOSE destroys the window, and its
    // WM_DESTROY sets windowDestroyed.
    PostMessageA(g_Network.hiddenWindow, WM_CLOSE, 0, 0);
    if (!g_Network.windowDestroyed)
        PumpSocketMessages(0);
    // The pump may not have reached it (a window of another thread's queue
    // cannot be, nor one whose close was lost): the class cannot go while
    // a window of it exists.
    if (!g_Network.windowDestroyed && IsWindow(g_Network.hiddenWindow))
        DestroyWindow(g_Network.hiddenWindow);
    // Forgotten either way, so the pump stops at its null check.
    g_Network.hiddenWindow = nullptr;
}

bool ShouldCloseLost(const SocketRecord *record)
{
    // The pump closes a record when it is flagged in error, or when it is no longer connected with
    // lossReported and autoClose both set.
    return record->valid && (record->error || (!record->connected && record->lossReported && record->autoClose));
}

SocketRecord *FindRecordBySocket(SOCKET socket)
{
    // A linear walk over every linked record; null when no record holds this socket.
    for (LinkNode *node = g_Network.listHead.next; node != nullptr && node != &g_Network.listTail;
         node = node->next) {
        SocketRecord *record = (SocketRecord *)node->record;
        if (record != nullptr && record->socket == socket)
            return record;
    }
    return nullptr;
}

int CloseRecordInSlot(int slot)
{
    SocketRecord *record = g_Network.table[slot];
    if (record == nullptr)
        return 0;
    // The handle is rebuilt from the record's own check, so the lookup in the close call matches
    // it.
    const HandleId handle = MakeNetworkHandle(record->check, slot);
    return record->udp ? CloseUdpSocket(handle) : CloseTcpSocket(handle);
}

} // namespace

void SetNetworkStartFailureForTest(int step) { g_StartFailure = step; }

HandleId MakeNetworkHandle(int check, int slot) { return MakeHandleId(HANDLEKIND_NETWORK, check, slot); }

static SocketRecord *LookUpRecord(HandleId handle, int udp)
{
    if (handle < 0 || HandleKindOf(handle) != HANDLEKIND_NETWORK)
        return nullptr;
    const int slot = HandleSlotOf(handle);
    // Slots run up to the listen slot (8192); a slot above that is rejected.
    if (slot > NETWORK_LISTEN_SLOT)
        return nullptr;
    SocketRecord *record = g_Network.table[slot];
    // A handle whose check differs from the record's, as after its slot was reused, or whose kind
    // differs from the one asked for finds nothing.
    if (record == nullptr || record->check != HandleCheckOf(handle) || record->udp != udp)
        return nullptr;
    return record;
}

SocketRecord *GetTcpSocketRecord(HandleId handle) { return LookUpRecord(handle, 0); }
SocketRecord *GetUdpSocketRecord(HandleId handle) { return LookUpRecord(handle, 1); }

int StartNetwork(HWND parent)
{
    // A second start does nothing and reports success.
    if (g_Network.started)
        return 0;
    LogNetworkText("ネットワーク関連を初期化します\n");
    IndentNetworkLog();

    WSADATA data;
    // Asks for WinSock 1.1, and the next check accepts only exactly that version.
    if (g_StartFailure == NETWORK_START_FAIL_WSASTARTUP || WSAStartup(MAKEWORD(1, 1), &data) != 0)
        return FailStart("WinSock.DLLが導入されていません\n", 0, 0);
    if (g_StartFailure == NETWORK_START_FAIL_VERSION || data.wVersion != MAKEWORD(1, 1))
        return FailStart("Winsock.DLLのバージョンが違います\n", 0, 1);

    ReadLocalAddress();
    memset(g_Network.table, 0, sizeof(g_Network.table));
    g_Network.parentWindow = parent;

    if (!RegisterSocketWindowClass())
        return FailStart("ネットワーク処理用の子ウインドウクラスの登録に失敗しました\n", 0, 1);
    // Cleared before creation, so only this window's WM_DESTROY can set it.
    g_Network.windowDestroyed = 0;
    g_Network.hiddenWindow = CreateSocketWindow(parent);
    if (g_Network.hiddenWindow == nullptr)
        return FailStart("ネットワーク処理用の子ウインドウの作成に失敗しました\n", 1, 1);

    InitLinkList(&g_Network.listHead, &g_Network.listTail);
    // Set last, so every call that checks started does nothing until the start is complete.
    g_Network.started = 1;
    UnindentNetworkLog();
    LogNetworkText("初期化を完了しました \n");
    return 0;
}

int StopNetwork()
{
    if (!g_Network.started)
        return 0;
    LogNetworkText("ネットワーク関連の終了処理を行います \n");
    // The listener first: an accept during a later close's drain would make
    // a record in a slot already passed.
    CloseRecordInSlot(NETWORK_LISTEN_SLOT);
    for (int slot = 0; slot < NETWORK_SLOT_COUNT; ++slot)
        CloseRecordInSlot(slot);
    DestroySocketWindow();
    UnregisterClassA(SOCKET_WINDOW_CLASS, GetModuleHandleA(nullptr));
    // Leaves the state as if the network had never started, so StartNetwork can run again.
    ResetNetworkState();
    WSACleanup();
    LogNetworkText("ネットワーク関連の終了処理は完了しました\n");
    return 0;
}

int PumpSocketMessages(int closeLost)
{
    // Does nothing before start or once the window has gone.
    if (g_Network.hiddenWindow == nullptr || !g_Network.started)
        return 0;
    if (closeLost == 1) {
        LinkNode *node = g_Network.listHead.next;
        while (node != nullptr && node != &g_Network.listTail) {
            // The next node is taken first, because CloseTcpSocket unlinks and frees the current
            // record.
            LinkNode *next = node->next;
            if (ShouldCloseLost((SocketRecord *)node->record))
                CloseTcpSocket(node->value);
            node = next;
        }
    }
    MSG message;
    // Handlers dispatched here reach RecvSocket and SendSocket, which call this function again, so
    // these loops can nest. windowDestroyed is tested on each round so the loop stops once the
    // window is gone.
    while (!g_Network.windowDestroyed && PeekMessageA(&message, g_Network.hiddenWindow, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return 0;
}

LRESULT CALLBACK SocketWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_DESTROY:
        g_Network.windowDestroyed = 1;
        break;
    case WM_CLOSE:
        DestroyWindow(window);
        return 0;
    case SOCKET_EVENT_MESSAGE:
        return HandleSocketEvent(window, message, wParam, lParam);
    default:
        break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

LRESULT HandleSocketEvent(HWND, UINT, WPARAM socket, LPARAM eventWord)
{
    // Events for a socket no record holds, such as one already closed, are only logged.
    SocketRecord *record = FindRecordBySocket((SOCKET)socket);
    if (record == nullptr) {
        LogNetworkText("通信エラー No.1\n");
        return 0;
    }
    const int event = WSAGETSELECTEVENT(eventWord);
    // UDP events only raise flags for later polling; any other UDP event is ignored.
    if (record->udp) {
        if (event == FD_READ)
            record->udpReadable = 1;
        else if (event == FD_WRITE)
            record->udpWritable = 1;
        return 1;
    }
    const HandleId handle = record->node.value;
    switch (event) {
    case FD_READ:
        // Counted before RecvSocket, which may refuse the event while a receive pump runs and mark
        // it as deferred instead.
        ++record->readEvents;
        RecvSocket(handle);
        break;
    case FD_WRITE:
        SendSocket(handle);
        break;
    case FD_ACCEPT:
        // This event arrives on the listener's record, and the accept result becomes the message's
        // result.
        return AcceptNetWork();
    case FD_CONNECT:
        // A connect that reports an error leaves connected as it was.
        if (WSAGETSELECTERROR(eventWord) == 0)
            record->connected = 1;
        break;
    case FD_CLOSE:
        // A peer close only marks the record; the close itself happens elsewhere.
        record->connected = 0;
        record->lossReported = 0;
        break;
    default:
        break;
    }
    return 1;
}

int FindFreeNetworkSlot()
{
    // Searches from slot 0 and never hands out the listen slot.
    for (int slot = 0; slot < NETWORK_SLOT_COUNT; ++slot)
        if (g_Network.table[slot] == nullptr)
            return slot;
    return -1;
}

SocketRecord *AddSocketRecord(int slot)
{
    // Zeroed memory, so every flag and counter of a new record starts at 0.
    SocketRecord *record = (SocketRecord *)TrackedAllocZero((int)sizeof(SocketRecord), "", 0);
    if (record == nullptr)
        return nullptr;
    g_Network.table[slot] = record;
    // The check number is not advanced here; AcceptNetWork advances it after a successful accept.
    record->check = g_Network.nextCheck;
    // The node's value holds the handle, which the pumps and HandleSocketEvent use to reach the
    // record again.
    InsertLinkNode(&g_Network.listHead, &record->node, MakeNetworkHandle(record->check, slot), record);
    return record;
}

void RemoveSocketRecord(SocketRecord *record, int slot)
{
    RemoveLinkNode(&record->node);
    record->valid = 0;
    TrackedFree(record);
    // A cleared slot can be handed out again by FindFreeNetworkSlot.
    g_Network.table[slot] = nullptr;
}

void ResetReceiveSide(SocketRecord *record)
{
    ResetRingBuffer(&record->recvRing);
    record->recvRemaining = record->recvMessageSize = record->recvMessageBytes = 0;
    record->recvHeaderCount = 0;
}

void ResetSendSide(SocketRecord *record)
{
    ResetRingBuffer(&record->sendRing);
    record->sendRemaining = record->headerUnsent = 0;
}

void ReleaseReceiveSide(SocketRecord *record)
{
    ReleaseRingBuffer(&record->recvRing);
    ResetReceiveSide(record);
}

void ReleaseSendSide(SocketRecord *record)
{
    ReleaseRingBuffer(&record->sendRing);
    ResetSendSide(record);
}

int LogNetworkError(const char *format, ...)
{
    // Read first, before formatting and logging can change the last error.
    const int code = WSAGetLastError();
    char text[1024];
    va_list args;
    va_start(args, format);
    FormatTextBoundedV(text, (int32_t)sizeof(text), format, args);
    va_end(args);
    // The bounded text is logged with the WinSock code in brackets after it.
    return AppendLogFormat("ネットワークログ。%s[%d]", text, code);
}

int LogNetworkText(const char *text) { return AppendLog(text); }
int IndentNetworkLog() { return IndentLog(); }
int UnindentNetworkLog() { return UnindentLog(); }

} // namespace Vornel
