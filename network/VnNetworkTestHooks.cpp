// The socket-call table, and the calls the tests drive the layer with:
// no game call listens, connects, makes UDP handles, queues or takes bytes.
#include "network/VnNetworkInternal.h"

#include <string.h>

namespace Vornel {

// The layer makes these socket calls through g_SocketCalls, so a test can swap any of them for its
// own; SetSocketCallsForTest falls back to this table when handed null.
const SocketCallTable g_RealSocketCalls = {recv, send, accept, WSAAsyncSelect, closesocket};
SocketCallTable g_SocketCalls = g_RealSocketCalls;

namespace {

// Stands in slots that must look used; never valid, so no close takes it.
SocketRecord g_Placeholder = {};

// The events a TCP record asks for; the connecting socket adds FD_CONNECT to them.
const long TCP_EVENTS = FD_READ | FD_WRITE | FD_CLOSE;

// Port 0 makes bind choose a free port; address and port are stored in network byte order.
sockaddr_in LoopbackAddress(uint16_t port)
{
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// Returns 0 when getsockname fails.
uint16_t LocalPortOf(SOCKET socket)
{
    sockaddr_in address = {};
    int length = (int)sizeof(address);
    if (getsockname(socket, (sockaddr *)&address, &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

// A socket bound to 127.0.0.1 on a port the system chooses.
SOCKET BoundLoopbackSocket(int type, uint16_t *port)
{
    SOCKET s = socket(AF_INET, type, 0);
    if (s == INVALID_SOCKET)
        return s;
    sockaddr_in address = LoopbackAddress(0);
    // When bind fails the socket is closed here, so a caller only has to close a socket that comes
    // back valid.
    if (bind(s, (sockaddr *)&address, (int)sizeof(address)) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    if (port != nullptr)
        *port = LocalPortOf(s);
    return s;
}

// A record in the given slot around the socket, its events asked for.
SocketRecord *AdoptInSlot(SOCKET s, int slot, int udp, long events)
{
    // Refuses before start-up, for a negative slot, or for a slot already holding a record or the
    // placeholder.
    if (!g_Network.started || slot < 0 || g_Network.table[slot] != nullptr)
        return nullptr;
    SocketRecord *record = AddSocketRecord(slot);
    if (record == nullptr)
        return nullptr;
    record->udp = udp;
    record->valid = 1;
    record->connected = 1;
    record->messageMode = 1;
    record->autoClose = 1;
    record->socket = s;
    // Advances the shared check counter, wrapping to 0 once it passes NETWORK_CHECK_LIMIT.
    if (++g_Network.nextCheck > NETWORK_CHECK_LIMIT)
        g_Network.nextCheck = 0;
    // If async selection fails, the record is removed again but the socket stays open for the
    // caller to close.
    if (g_SocketCalls.AsyncSelect(s, g_Network.hiddenWindow, SOCKET_EVENT_MESSAGE, events) == SOCKET_ERROR) {
        RemoveSocketRecord(record, slot);
        return nullptr;
    }
    return record;
}

} // namespace

void SetSocketCallsForTest(const SocketCallTable *calls) { g_SocketCalls = calls ? *calls : g_RealSocketCalls; }

HandleId AdoptSocketForTest(SOCKET s, int udp, long events)
{
    const int slot = FindFreeNetworkSlot();
    const SocketRecord *record = AdoptInSlot(s, slot, udp, events);
    // -1 when no record was made; the socket then still belongs to the caller.
    return record ? record->node.value : -1;
}

HandleId ListenLoopbackForTest(uint16_t *port)
{
    SOCKET s = BoundLoopbackSocket(SOCK_STREAM, port);
    if (s == INVALID_SOCKET)
        return -1;
    SocketRecord *record = nullptr;
    if (listen(s, SOMAXCONN) == 0)
        record = AdoptInSlot(s, NETWORK_LISTEN_SLOT, 0, FD_ACCEPT);
    if (record == nullptr) {
        closesocket(s);
        return -1;
    }
    // A listener uses no message framing and is not closed automatically.
    record->messageMode = 0;
    record->autoClose = 0;
    return record->node.value;
}

HandleId ConnectLoopbackForTest(uint16_t port)
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET)
        return -1;
    const int slot = FindFreeNetworkSlot();
    SocketRecord *record = AdoptInSlot(s, slot, 0, TCP_EVENTS | FD_CONNECT);
    if (record == nullptr) {
        closesocket(s);
        return -1;
    }
    // AdoptInSlot marks every record connected, so this is cleared until the connect event
    // arrives.
    record->connected = 0; // until FD_CONNECT says so
    const sockaddr_in address = LoopbackAddress(port);
    // WSAEWOULDBLOCK only means the connect is still under way. Any other error closes through the
    // handle, because the record now holds the socket.
    if (connect(s, (const sockaddr *)&address, (int)sizeof(address)) != 0 && WSAGetLastError() != WSAEWOULDBLOCK) {
        CloseTcpSocket(record->node.value);
        return -1;
    }
    return record->node.value;
}

HandleId MakeUdpRecordForTest(uint16_t *port)
{
    SOCKET s = BoundLoopbackSocket(SOCK_DGRAM, port);
    if (s == INVALID_SOCKET)
        return -1;
    // Flag 1 marks the record as UDP; it asks for read and write events.
    const HandleId handle = AdoptSocketForTest(s, 1, FD_READ | FD_WRITE);
    if (handle < 0)
        closesocket(s);
    return handle;
}

int QueueBytesForTest(HandleId handle, const void *bytes, int32_t count)
{
    SocketRecord *record = GetTcpSocketRecord(handle);
    // Fails when the handle is not a TCP record or the ring refuses the bytes; otherwise a send is
    // tried at once.
    if (record == nullptr || WriteRingBuffer(&record->sendRing, bytes, count) != 0)
        return -1;
    SendSocket(handle);
    return 0;
}

int32_t TakeBytesForTest(HandleId handle, void *out, int32_t count)
{
    SocketRecord *record = GetTcpSocketRecord(handle);
    if (record == nullptr || count < 0)
        return -1;
    // Takes at most recvMessageBytes: asking for 10 with 4 received gives 4 and leaves 0.
    const int32_t take = count < record->recvMessageBytes ? count : record->recvMessageBytes;
    if (ReadRingBuffer(&record->recvRing, out, take, 0) != 0)
        return -1;
    record->recvMessageBytes -= take;
    return take;
}

SocketRecord *SocketRecordForTest(HandleId handle)
{
    SocketRecord *record = GetTcpSocketRecord(handle);
    // The TCP lookup is tried first, then the UDP one.
    return record != nullptr ? record : GetUdpSocketRecord(handle);
}

void FillSlotsForTest(int first, int count)
{
    g_Placeholder.check = -1;
    // Only empty slots from first up to first + count and below NETWORK_SLOT_COUNT are filled;
    // negative slots are skipped, so existing records are never replaced.
    for (int slot = first; slot < first + count && slot < NETWORK_SLOT_COUNT; ++slot)
        if (slot >= 0 && g_Network.table[slot] == nullptr)
            g_Network.table[slot] = &g_Placeholder;
}

void ClearPlaceholdersForTest()
{
    // Scans slots 0 through NETWORK_LISTEN_SLOT and empties only those that point at the
    // placeholder.
    for (int slot = 0; slot <= NETWORK_LISTEN_SLOT; ++slot)
        if (g_Network.table[slot] == &g_Placeholder)
            g_Network.table[slot] = nullptr;
}

} // namespace Vornel
