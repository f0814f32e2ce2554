// Loopback traffic for the network tests and its benchmark: message bytes,
// a blocking peer socket on 127.0.0.1, and what a program does with the
// accepted handles each pass. Needs no test framework.
#pragma once

#include "network/VnNetworkInternal.h"

#include <atomic>
#include <initializer_list>
#include <map>
#include <vector>

namespace VnNetworkTest {

using Bytes = std::vector<uint8_t>;

inline Bytes Header(uint32_t value)
{
    return {(uint8_t)value, (uint8_t)(value >> 8), (uint8_t)(value >> 16), (uint8_t)(value >> 24)};
}

inline uint32_t HeaderValue(const uint8_t *bytes)
{
    return (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 | (uint32_t)bytes[3] << 24;
}

// Bytes 0, 1, 2, ... starting from seed, wrapping at 251 so that a shifted
// or repeated byte shows.
inline Bytes Pattern(size_t count, uint8_t seed = 0)
{
    Bytes b(count);
    for (size_t i = 0; i < count; ++i)
        b[i] = (uint8_t)((seed + i) % 251);
    return b;
}

inline Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

inline Bytes Message(const Bytes &body) { return Join({Header((uint32_t)body.size()), body}); }

// A blocking socket on 127.0.0.1, used from one thread.
class PeerSocket {
public:
    PeerSocket() = default;
    explicit PeerSocket(SOCKET s) : socket_(s) {}
    ~PeerSocket() { CloseSocket(); }
    PeerSocket(const PeerSocket &) = delete;
    PeerSocket &operator=(const PeerSocket &) = delete;

    // Connects to 127.0.0.1:port with Nagle off, so separate sends go as
    // separate segments; reads and writes give up after timeoutMs.
    bool Connect(uint16_t port, int timeoutMs = 5000)
    {
        socket_ = socket(AF_INET, SOCK_STREAM, 0);
        if (socket_ == INVALID_SOCKET)
            return false;
        BOOL noDelay = TRUE;
        setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, (const char *)&noDelay, sizeof(noDelay));
        DWORD timeout = (DWORD)timeoutMs;
        setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, (const char *)&timeout, sizeof(timeout));
        setsockopt(socket_, SOL_SOCKET, SO_SNDTIMEO, (const char *)&timeout, sizeof(timeout));
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (connect(socket_, (sockaddr *)&address, sizeof(address)) != 0)
            return false;
        int length = sizeof(address);
        getsockname(socket_, (sockaddr *)&address, &length);
        localPort = ntohs(address.sin_port);
        return true;
    }
    bool SendAll(const Bytes &bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            const int n = send(socket_, (const char *)bytes.data() + done, (int)(bytes.size() - done), 0);
            if (n <= 0)
                return false;
            done += (size_t)n;
        }
        return true;
    }
    // Reads exactly count bytes (fewer when the stream ends, fails or times out).
    Bytes Receive(size_t count)
    {
        Bytes bytes(count);
        size_t done = 0;
        while (done < count) {
            const int n = recv(socket_, (char *)bytes.data() + done, (int)(count - done), 0);
            if (n <= 0)
                break;
            done += (size_t)n;
        }
        bytes.resize(done);
        return bytes;
    }
    // One framed message's body; false when the stream ends short.
    bool ReceiveMessage(Bytes *body)
    {
        const Bytes header = Receive(4);
        if (header.size() != 4)
            return false;
        *body = Receive(HeaderValue(header.data()));
        return body->size() == HeaderValue(header.data());
    }
    void CloseSocket()
    {
        if (socket_ != INVALID_SOCKET)
            closesocket(socket_);
        socket_ = INVALID_SOCKET;
    }

    std::atomic<uint16_t> localPort{0};

private:
    SOCKET socket_ = INVALID_SOCKET;
};

// The accepted records, the listener left out.
inline std::vector<Vornel::SocketRecord *> AcceptedRecords()
{
    std::vector<Vornel::SocketRecord *> records;
    for (int slot = 0; slot < Vornel::NETWORK_SLOT_COUNT; ++slot)
        if (Vornel::g_Network.table[slot] != nullptr)
            records.push_back(Vornel::g_Network.table[slot]);
    return records;
}

// What a program does with its handles each pass: takes the whole messages
// (appended per peer port, in host order) and reports the handles whose
// peer has gone, so that the next pump closes them. False when a take failed.
inline bool ServeHandles(std::map<uint16_t, Bytes> *received)
{
    bool taken = true;
    Bytes got;
    for (Vornel::SocketRecord *record : AcceptedRecords()) {
        if (record->recvMessageBytes > 0) {
            got.resize((size_t)record->recvMessageBytes);
            taken &= Vornel::TakeBytesForTest(record->node.value, got.data(), (int32_t)got.size()) ==
                     (int32_t)got.size();
            Bytes &all = (*received)[ntohs((u_short)record->peerPort)];
            all.insert(all.end(), got.begin(), got.end());
        }
        if (!record->connected)
            record->lossReported = 1;
    }
    return taken;
}

} // namespace VnNetworkTest
