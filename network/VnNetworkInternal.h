// Engine-internal declarations of the network part: the state record, the
// socket record, the socket-call table and the calls the tests drive. No
// game call listens, connects or makes UDP handles; the test interface at
// the end does, so that the layer can be exercised end to end.
#pragma once

#include <winsock2.h>

#include "network/VnNetwork.h"

namespace Vornel {

enum {
    NETWORK_SLOT_COUNT = 8192,             // connection slots 0..8191
    NETWORK_LISTEN_SLOT = NETWORK_SLOT_COUNT, // the listening socket's record
    NETWORK_CHECK_LIMIT = 2047,
};

// Caps on what a peer can make the receive side hold; the send side makes
// no message larger than the receivers take.
const int32_t NETWORK_DEFAULT_MAX_MESSAGE = 16 * 1024 * 1024;
const int32_t NETWORK_DEFAULT_RECEIVE_CAP = 64 * 1024 * 1024;

struct SocketRecord {
    int32_t udp;
    int32_t valid;
    int32_t error;
    int32_t connected;
    int32_t lossReported;
    int32_t reservedA; // set to 0 and 1 by the accept, read by nothing
    int32_t reservedB;
    int32_t messageMode;
    int32_t autoClose;
    int32_t check;
    SOCKET socket;
    int32_t recvRemaining;
    RingBuffer recvRing;
    int32_t recvMessageSize;
    int32_t recvMessageBytes;
    RingBuffer sendRing;
    int32_t sendRemaining;
    int32_t headerUnsent;
    uint8_t peerAddress[4];
    int32_t peerPort; // as the address holds it: network order in the low 16 bits
    int32_t udpReadable;
    int32_t udpWritable;
    LinkNode node;
    // A header may arrive in pieces: its bytes wait here until all 4 are in.
    uint8_t recvHeader[4];
    int32_t recvHeaderCount;
    int32_t readEvents; // read events seen, for the tests
    // An event of this handle came while a pump of its direction ran (its
    // own or another handle's) and was refused: that pump serves it before
    // it ends.
    int32_t readDeferred;
    int32_t writeDeferred;
};

struct NetworkState {
    SocketRecord *table[NETWORK_SLOT_COUNT + 1];
    // Linked to each other from the start, so that an event before the
    // first start finds an empty list rather than zeroed sentinels.
    LinkNode listHead{-1, nullptr, nullptr, &listTail};
    LinkNode listTail{-1, nullptr, &listHead, nullptr};
    int32_t nextCheck;
    int32_t started;
    uint8_t localAddress[4];
    HWND parentWindow;
    HWND hiddenWindow;
    int32_t messageModeOff;
    int32_t autoCloseOff;
    int32_t windowDestroyed;
    // Limits on what a peer's headers may ask the receive side to hold.
    int32_t maxMessageSize = NETWORK_DEFAULT_MAX_MESSAGE;
    int32_t receiveCap = NETWORK_DEFAULT_RECEIVE_CAP;
};
extern NetworkState g_Network;

// Every socket call that moves data or changes a socket's events goes
// through this table, so a scripted stand-in can replace WinSock.
struct SocketCallTable {
    int(WSAAPI *Recv)(SOCKET socket, char *buffer, int length, int flags);
    int(WSAAPI *Send)(SOCKET socket, const char *buffer, int length, int flags);
    SOCKET(WSAAPI *Accept)(SOCKET socket, sockaddr *address, int *addressLength);
    int(WSAAPI *AsyncSelect)(SOCKET socket, HWND window, u_int message, long events);
    int(WSAAPI *CloseSocket)(SOCKET socket);
};
extern SocketCallTable g_SocketCalls;
extern const SocketCallTable g_RealSocketCalls;

HandleId MakeNetworkHandle(int check, int slot);
SocketRecord *GetTcpSocketRecord(HandleId handle);
SocketRecord *GetUdpSocketRecord(HandleId handle);
int RecvSocket(HandleId handle);
int SendSocket(HandleId handle);
int AcceptNetWork();
int CloseTcpSocket(HandleId handle);
int CloseUdpSocket(HandleId handle);
LRESULT CALLBACK SocketWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

int LogNetworkError(const char *format, ...) VN_PRINTF_LIKE(1, 2);
int LogNetworkText(const char *text);
int IndentNetworkLog();
int UnindentNetworkLog();

// Clearing a direction's ring also forgets where its message stood.
void ResetReceiveSide(SocketRecord *record);
void ResetSendSide(SocketRecord *record);
void ReleaseReceiveSide(SocketRecord *record);
void ReleaseSendSide(SocketRecord *record);

// Takes a free connection slot (0..8191), -1 when all are used.
int FindFreeNetworkSlot();
// A zeroed record in the slot, linked after the list head with the next
// check number (which then advances); null when memory runs out.
SocketRecord *AddSocketRecord(int slot);
// Unlinks the record, frees it and clears its slot.
void RemoveSocketRecord(SocketRecord *record, int slot);

// ---- Test interface (no game call reaches these) ----

// Each start step can be made to fail.
enum NetworkStartFailure {
    NETWORK_START_OK = 0,
    NETWORK_START_FAIL_WSASTARTUP,
    NETWORK_START_FAIL_VERSION,
    NETWORK_START_FAIL_REGISTER,
    NETWORK_START_FAIL_WINDOW,
};
void SetNetworkStartFailureForTest(int step);
// null: WinSock itself.
void SetSocketCallsForTest(const SocketCallTable *calls);

// A listener on 127.0.0.1 (the port is chosen by the system) in the listen
// slot, reporting FD_ACCEPT to the hidden window. Its handle, or -1.
HandleId ListenLoopbackForTest(uint16_t *port);
// A TCP record connecting to 127.0.0.1:port; connected once FD_CONNECT comes.
HandleId ConnectLoopbackForTest(uint16_t port);
// A UDP record bound to 127.0.0.1, reporting reads and writes.
HandleId MakeUdpRecordForTest(uint16_t *port);
// A record around a socket the caller made (a real one or a scripted
// stand-in's), connected, in message mode with auto close, its events
// asked for through the call table. -1 when no slot or memory is left.
HandleId AdoptSocketForTest(SOCKET socket, int udp, long events);
// Appends to the send ring, then runs SendSocket. 0, or -1.
int QueueBytesForTest(HandleId handle, const void *bytes, int32_t count);
// Takes up to count bytes of whole received messages; the count taken, or -1.
int32_t TakeBytesForTest(HandleId handle, void *out, int32_t count);
// The record of a TCP or UDP handle, or null.
SocketRecord *SocketRecordForTest(HandleId handle);
// Puts a shared placeholder record (never valid) into free slots of
// first..first+count-1, and takes every placeholder out again.
void FillSlotsForTest(int first, int count);
void ClearPlaceholdersForTest();

} // namespace Vornel
