// Connections entering through the listener's accept event, and the two
// closes through which handles leave.
#include "network/VnNetworkInternal.h"

#include "system/VnSystem.h"

namespace Vornel {

namespace {

// Bounds each drain in CloseTcpSocket. The receive drain and the send drain each get up to one
// second, so one close can wait about two seconds.
const int32_t CLOSE_DRAIN_MS = 1000;

// The clock is 31 bits: masking the difference keeps a wrap from making
// the wait endless.
int32_t ElapsedSince(int start) { return (int32_t)((uint32_t)(GetMilliCount() - start) & 0x7FFFFFFFu); }

// Undoes a half-made accepted record.
int UndoAccept(SocketRecord *record, int slot)
{
    // The record starts zeroed, so a socket of 0 or INVALID_SOCKET means no socket came back from
    // Accept and there is nothing to close.
    if (record->socket != 0 && record->socket != INVALID_SOCKET)
        g_SocketCalls.CloseSocket(record->socket);
    // The rings go before the record is freed, so their storage is released with it.
    ReleaseReceiveSide(record);
    ReleaseSendSide(record);
    RemoveSocketRecord(record, slot);
    return -1;
}

// Called only after a successful accept. Check numbers run 0..2047 and then start again at 0, so a
// new record in a reused slot gets a check that an older handle to that slot does not carry.
void AdvanceCheckNumber()
{
    if (++g_Network.nextCheck > NETWORK_CHECK_LIMIT)
        g_Network.nextCheck = 0;
}

// Whether a drain may go on with this record: still there, valid, sound.
SocketRecord *DrainableRecord(HandleId handle)
{
    // Looked up again on every round, because the pumps run between rounds and can flag the
    // record.
    SocketRecord *record = GetTcpSocketRecord(handle);
    return record != nullptr && record->valid && !record->error ? record : nullptr;
}

void DrainReceiveSide(HandleId handle)
{
    const int start = GetMilliCount();
    for (;;) {
        const SocketRecord *record = DrainableRecord(handle);
        // A started header (say 2 of its 4 bytes) or a body not fully read keeps the drain going.
        // A stop between whole messages ends it.
        const bool partial = record != nullptr && (record->recvRemaining > 0 || record->recvHeaderCount > 0);
        // The receive drain ends on a clean message boundary, on an unusable record, or once
        // CLOSE_DRAIN_MS has passed since it began.
        if (!partial || ElapsedSince(start) >= CLOSE_DRAIN_MS)
            return;
        PumpSocketMessages(0);
        RecvSocket(handle);
    }
}

void DrainSendSide(HandleId handle)
{
    const int start = GetMilliCount();
    for (;;) {
        const SocketRecord *record = DrainableRecord(handle);
        // Whatever the send ring still holds when this returns goes with the ring when the close
        // releases it.
        if (record == nullptr || record->sendRing.held == 0 || ElapsedSince(start) >= CLOSE_DRAIN_MS)
            return;
        PumpSocketMessages(0);
        SendSocket(handle);
    }
}

void StopAndCloseSocket(SocketRecord *record)
{
    // Asking for no events before the close stops further SOCKET_EVENT_MESSAGE posts for this
    // socket.
    g_SocketCalls.AsyncSelect(record->socket, g_Network.hiddenWindow, 0, 0);
    g_SocketCalls.CloseSocket(record->socket);
    // Cleared so that FindRecordBySocket no longer matches this record by the closed socket's
    // value.
    record->socket = 0;
}

} // namespace

int AcceptNetWork()
{
    if (!g_Network.started)
        return -1;
    // Pending socket events are dispatched before the listener is read.
    PumpSocketMessages(0);
    // Only the record in the listen slot accepts connections; without one the call returns -1.
    const SocketRecord *listener = g_Network.table[NETWORK_LISTEN_SLOT];
    if (listener == nullptr)
        return -1;
    const int slot = FindFreeNetworkSlot();
    // The slot is chosen before accepting, so a full table leaves the connection waiting on the
    // listener.
    if (slot < 0)
        return LogNetworkText("空きソケットデータがなかったので accept を拒否しました \n");
    SocketRecord *record = AddSocketRecord(slot);
    if (record == nullptr)
        return LogNetworkText("ソケット用のメモリの確保に失敗しました\n");
    // The flags are set before accept, so either failure below undoes a complete record.
    record->valid = 1;
    record->connected = 1;
    record->reservedB = 1;
    // Message mode and auto close default to on unless the matching global off switch is set.
    record->messageMode = g_Network.messageModeOff ? 0 : 1;
    record->autoClose = g_Network.autoCloseOff ? 0 : 1;
    ResetReceiveSide(record);
    ResetSendSide(record);

    sockaddr_in address = {};
    int addressLength = (int)sizeof(address);
    record->socket = g_SocketCalls.Accept(listener->socket, (sockaddr *)&address, &addressLength);
    if (record->socket == INVALID_SOCKET) {
        LogNetworkError("acceptに失敗しました");
        return UndoAccept(record, slot);
    }
    // The address is copied as its 4 raw bytes, and the port stays in network order.
    memcpy(record->peerAddress, &address.sin_addr, 4);
    record->peerPort = address.sin_port;
    // Events go to the hidden window, whose procedure passes them to HandleSocketEvent.
    if (g_SocketCalls.AsyncSelect(record->socket, g_Network.hiddenWindow, SOCKET_EVENT_MESSAGE,
                                  FD_READ | FD_WRITE | FD_CLOSE) == SOCKET_ERROR) {
        LogNetworkError("WSAAsyncSelectのエラー in AcceptNetWork");
        return UndoAccept(record, slot);
    }
    AdvanceCheckNumber();
    return 1;
}

int CloseTcpSocket(HandleId handle)
{
    SocketRecord *record = GetTcpSocketRecord(handle);
    if (!g_Network.started || record == nullptr || !record->valid)
        return -1;
    PumpSocketMessages(0);
    // A record in error has nothing more to move: draining it would only
    // repeat the pumps' refusal lines for a second.
    DrainReceiveSide(handle);
    DrainSendSide(handle);
    // Looked up again because the drains pumped messages, and the record may be gone after them.
    record = GetTcpSocketRecord(handle);
    if (record == nullptr)
        return -1;
    StopAndCloseSocket(record);
    ReleaseReceiveSide(record);
    ReleaseSendSide(record);
    record->connected = 0;
    RemoveSocketRecord(record, HandleSlotOf(handle));
    return 0;
}

int CloseUdpSocket(HandleId handle)
{
    SocketRecord *record = GetUdpSocketRecord(handle);
    if (!g_Network.started || record == nullptr)
        return -1;
    // A UDP record is closed at once, without draining.
    StopAndCloseSocket(record);
    RemoveSocketRecord(record, HandleSlotOf(handle));
    return 0;
}

} // namespace Vornel
