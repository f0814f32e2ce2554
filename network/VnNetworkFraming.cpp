// Length-prefixed TCP messages: a 4-byte little-endian body length, then
// the body. The receive pump stores bodies in the receive ring; the send
// pump frames whatever the send ring holds when a header is due, up to the
// largest message a receiver takes. Both resume exactly where a short or
// refused socket call left them, and an event refused while another pump
// of its direction ran is served before that pump ends.
#include "network/VnNetworkInternal.h"

namespace Vornel {

namespace {

// One flag per direction for all handles: a pump dispatches window
// messages, which may lead back into it.
int32_t g_RecvBusy = 0;
int32_t g_SendBusy = 0;

// Cleared on every way out; a flag left set would stop that direction for
// every handle.
class BusyScope {
public:
    explicit BusyScope(int32_t *flag) : flag_(flag) { *flag_ = 1; }
    ~BusyScope() { *flag_ = 0; }
    BusyScope(const BusyScope &) = delete;
    BusyScope &operator=(const BusyScope &) = delete;

private:
    int32_t *flag_;
};

enum { IO_FAILED = -1, IO_REFUSED = -2 };

uint32_t DecodeHeader(const uint8_t bytes[4])
{
    return (uint32_t)bytes[0] | ((uint32_t)bytes[1] << 8) | ((uint32_t)bytes[2] << 16) | ((uint32_t)bytes[3] << 24);
}

void EncodeHeader(uint32_t value, uint8_t bytes[4])
{
    for (int i = 0; i < 4; ++i)
        bytes[i] = (uint8_t)(value >> (8 * i));
}

void FoldRingPositions(RingBuffer *ring)
{
    if (ring->readPos == ring->capacity)
        ring->readPos = 0;
    if (ring->writePos == ring->capacity)
        ring->writePos = 0;
}

// A piece of the ring the socket may touch: inside the storage, and on the
// receive side no more than the room reserved for the message.
bool ReceivePieceFits(const SocketRecord *record, int32_t offset, int32_t length)
{
    const RingBuffer &ring = record->recvRing;
    return length >= 0 && offset >= 0 && record->recvRemaining >= 0 && ring.held >= 0 &&
           (length == 0 || ring.storage != nullptr) && (int64_t)offset + length <= ring.capacity &&
           (int64_t)ring.capacity - ring.held >= record->recvRemaining;
}

bool SendPieceFits(const SocketRecord *record, int32_t offset, int32_t length)
{
    const RingBuffer &ring = record->sendRing;
    return length >= 0 && offset >= 0 && record->sendRemaining >= 0 && (length == 0 || ring.storage != nullptr) &&
           (int64_t)offset + length <= ring.capacity && ring.held >= record->sendRemaining;
}

// recv into the receive ring; IO_FAILED for a socket error (would-block
// included), IO_REFUSED with the error flag set when the piece breaks the
// ring's bounds or the socket claims more than was asked.
int ReceivePiece(SocketRecord *record, int32_t offset, int32_t length)
{
    if (!ReceivePieceFits(record, offset, length)) {
        record->error = 1;
        return IO_REFUSED;
    }
    const int got = g_SocketCalls.Recv(record->socket, (char *)record->recvRing.storage + offset, length, 0);
    if (got > length) {
        record->error = 1;
        return IO_REFUSED;
    }
    return got < 0 ? IO_FAILED : got;
}

int SendPiece(SocketRecord *record, int32_t offset, int32_t length)
{
    if (!SendPieceFits(record, offset, length)) {
        record->error = 1;
        return IO_REFUSED;
    }
    const int sent = g_SocketCalls.Send(record->socket, (const char *)record->sendRing.storage + offset, length, 0);
    if (sent > length) {
        record->error = 1;
        return IO_REFUSED;
    }
    return sent < 0 ? IO_FAILED : sent;
}

// How far a header got in one socket call. HEADER_DONE: all 4 bytes; PART:
// some, call again; NONE: the socket moved nothing; REFUSED: flagged.
enum { HEADER_REFUSED = -1, HEADER_NONE = 0, HEADER_DONE = 1, HEADER_PART = 2 };

// The part of the header still missing; once done, room for the body is
// reserved.
int ReceiveHeader(SocketRecord *record)
{
    uint8_t *at = record->recvHeader + record->recvHeaderCount;
    const int want = 4 - record->recvHeaderCount;
    const int got = g_SocketCalls.Recv(record->socket, (char *)at, want, 0);
    if (got <= 0)
        return HEADER_NONE;
    if (got > want) {
        record->error = 1;
        return HEADER_REFUSED;
    }
    record->recvHeaderCount += got;
    if (record->recvHeaderCount < 4)
        return HEADER_PART;
    record->recvHeaderCount = 0;
    const uint32_t size = DecodeHeader(record->recvHeader);
    // A peer chooses the length: refuse it before asking the ring for room.
    const bool tooLarge = size > (uint32_t)g_Network.maxMessageSize ||
                          (int64_t)record->recvRing.held + size > (int64_t)g_Network.receiveCap;
    if (!tooLarge && ReserveRingBuffer(&record->recvRing, (int32_t)size) != 0)
        ResetReceiveSide(record); // the ring let its storage go
    if (tooLarge || record->recvRing.capacity - record->recvRing.held < (int32_t)size) {
        AppendLogFormat("受信データを保存するリングバッファのリサイズに失敗しました(データサイズ %u byte)", size);
        record->error = 1;
        return HEADER_REFUSED;
    }
    record->recvMessageSize = record->recvRemaining = (int32_t)size;
    return HEADER_DONE;
}

typedef int (*PieceCall)(SocketRecord *record, int32_t offset, int32_t length);

// Moves the message's remaining bytes between the socket and the ring at
// *position, wrapping at the end of the storage: a short first piece ends
// the round, a failed second one leaves the position at the start and
// sets *failed. The count moved, or IO_FAILED / IO_REFUSED.
int MoveWrapped(SocketRecord *record, RingBuffer *ring, int32_t *position, int32_t remaining, PieceCall piece,
                bool *failed)
{
    FoldRingPositions(ring);
    const int32_t toEnd = ring->capacity - *position;
    if (remaining <= toEnd) {
        const int moved = piece(record, *position, remaining);
        if (moved >= 0)
            *position += moved;
        return moved;
    }
    const int first = piece(record, *position, toEnd);
    if (first < 0)
        return first;
    if (first < toEnd) {
        *position += first;
        return first;
    }
    const int second = piece(record, 0, remaining - toEnd);
    if (second == IO_REFUSED)
        return second;
    *failed = second < 0;
    *position = second < 0 ? 0 : second;
    return second < 0 ? first : first + second;
}

int ReceiveBody(SocketRecord *record, bool *failed)
{
    return MoveWrapped(record, &record->recvRing, &record->recvRing.writePos, record->recvRemaining, ReceivePiece,
                       failed);
}

// The unsent end of the header, or a new header for what the ring holds,
// no more than a receiver takes as one message.
int SendHeader(SocketRecord *record)
{
    uint8_t header[4];
    if (record->headerUnsent > 0) {
        EncodeHeader((uint32_t)record->sendRemaining, header);
        const int unsent = record->headerUnsent;
        const int sent = g_SocketCalls.Send(record->socket, (const char *)header + 4 - unsent, unsent, 0);
        if (sent <= 0)
            return HEADER_NONE;
        record->headerUnsent -= sent < unsent ? sent : unsent;
        return record->headerUnsent == 0 ? HEADER_DONE : HEADER_PART;
    }
    if (record->sendRemaining != 0)
        return HEADER_DONE;
    const int32_t held = record->sendRing.held;
    record->sendRemaining = held < g_Network.maxMessageSize ? held : g_Network.maxMessageSize;
    EncodeHeader((uint32_t)record->sendRemaining, header);
    const int sent = g_SocketCalls.Send(record->socket, (const char *)header, 4, 0);
    if (sent < 0) {
        record->sendRemaining = 0;
        return HEADER_NONE;
    }
    if (sent < 4) {
        record->headerUnsent = 4 - sent;
        return sent > 0 ? HEADER_PART : HEADER_NONE;
    }
    return HEADER_DONE;
}

int SendBody(SocketRecord *record, bool *failed)
{
    return MoveWrapped(record, &record->sendRing, &record->sendRing.readPos, record->sendRemaining, SendPiece,
                       failed);
}

// The record of a handle still fit for a pump, or null after its line.
SocketRecord *UsableRecord(HandleId handle, const char *notValid, const char *failed)
{
    SocketRecord *record = GetTcpSocketRecord(handle);
    if (record == nullptr || !record->valid) {
        AppendLog(notValid);
        return nullptr;
    }
    if (record->error) {
        AppendLog(failed);
        return nullptr;
    }
    return record;
}

// Reads whole messages for as long as they come; a piece shorter than
// asked means the socket is empty for now, and the recv has made WinSock
// post a read event for the next bytes. -1 when the record was flagged.
int ReceiveMessages(HandleId handle)
{
    for (;;) {
        SocketRecord *record = GetTcpSocketRecord(handle);
        if (record == nullptr || !record->valid || record->error)
            return 0;
        // The reads below cover an event refused until now.
        record->readDeferred = 0;
        if (record->recvRemaining == 0) {
            const int header = ReceiveHeader(record);
            if (header == HEADER_REFUSED)
                return -1;
            if (header != HEADER_DONE)
                return 0;
        }
        int count = 0;
        bool failed = false;
        if (record->recvRemaining > 0) {
            count = ReceiveBody(record, &failed);
            if (count == IO_REFUSED)
                return -1;
            if (count <= 0)
                return 0; // would block, failed, or the peer ended the stream
        }
        record->recvRing.held += count;
        record->recvRemaining -= count;
        if (record->recvRemaining == 0)
            record->recvMessageBytes += record->recvMessageSize;
        PumpSocketMessages(0);
        if (failed || record->recvRemaining != 0)
            return 0;
    }
}

// Sends until the ring is empty or the socket would block (only then does
// it post a write event again).
int SendMessages(HandleId handle)
{
    for (;;) {
        SocketRecord *record = GetTcpSocketRecord(handle);
        if (record == nullptr || !record->valid || record->error || record->sendRing.held == 0)
            return 0;
        record->writeDeferred = 0;
        const int header = SendHeader(record);
        if (header == HEADER_NONE)
            return 0;
        if (header == HEADER_PART)
            continue;
        bool failed = false;
        const int count = SendBody(record, &failed);
        if (count == IO_REFUSED)
            return -1;
        if (count <= 0)
            return 0;
        record->sendRing.held -= count;
        record->sendRemaining -= count;
        PumpSocketMessages(0);
        if (failed)
            return 0;
    }
}

// A record whose event of one direction was refused while a pump of that
// direction ran, and which can still move bytes; null when none is left.
SocketRecord *DeferredRecord(int32_t SocketRecord::*deferred)
{
    for (LinkNode *node = g_Network.listHead.next; node != nullptr && node != &g_Network.listTail;
         node = node->next) {
        SocketRecord *record = (SocketRecord *)node->record;
        if (record == nullptr || !(record->*deferred))
            continue;
        if (record->valid && !record->error && !record->udp && record->messageMode)
            return record;
        record->*deferred = 0;
    }
    return nullptr;
}

// WinSock posts no new event for a refused one until the socket is read or
// written, so the pump holding the flag serves every refused event before
// it lets the flag go.
void ServeDeferred(int32_t SocketRecord::*deferred, int (*serve)(HandleId handle))
{
    for (SocketRecord *record = DeferredRecord(deferred); record != nullptr; record = DeferredRecord(deferred)) {
        record->*deferred = 0;
        serve(record->node.value);
    }
}

// One direction's pumps: the busy flag all handles share, the mark of an
// event refused for it, the lines of Recv/SendSocket, and the mover.
struct PumpDirection {
    int32_t *busy;
    int32_t SocketRecord::*deferred;
    const char *notValid;
    const char *failed;
    int (*move)(HandleId handle);
};

const PumpDirection RECEIVE_PUMP = {&g_RecvBusy, &SocketRecord::readDeferred,
                                    "有効なネットワークハンドルではありません in RecvSocket\n",
                                    "このネットワークハンドルにはエラーが発生しています in RecvSocket\n", ReceiveMessages};
const PumpDirection SEND_PUMP = {&g_SendBusy, &SocketRecord::writeDeferred,
                                 "有効なネットワークハンドルではありません in SendSocket\n",
                                 "このネットワークハンドルにはエラーが発生しています in SendSocket\n", SendMessages};

int RunPump(const PumpDirection &pump, HandleId handle)
{
    SocketRecord *found = GetTcpSocketRecord(handle);
    if (!g_Network.started || found == nullptr)
        return -1;
    if (*pump.busy) {
        found->*pump.deferred = 1;
        return -1;
    }
    BusyScope busy(pump.busy);
    PumpSocketMessages(0);
    int result = -1;
    SocketRecord *record = UsableRecord(handle, pump.notValid, pump.failed);
    if (record != nullptr)
        result = record->messageMode ? pump.move(handle) : 0;
    ServeDeferred(pump.deferred, pump.move);
    return result;
}

} // namespace

int RecvSocket(HandleId handle) { return RunPump(RECEIVE_PUMP, handle); }
int SendSocket(HandleId handle) { return RunPump(SEND_PUMP, handle); }

} // namespace Vornel
