// Pieces of the network tests: a scripted stand-in for the socket calls,
// a fixture that reads the log and checks that nothing tracked is left, a
// loopback peer on a thread of its own, and a bounded pump.
#pragma once

#include "VnNetworkLoopback.h"
#include "system/VnSystem.h"
#include "system/VnSystemInternal.h"
#include "VnLogCapture.h"
#include "VnTestWait.h"
#include "VnTestWindowSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace VnNetworkTest {

// ---- Scripted sockets ----
// Sockets from FAKE_SOCKET_BASE up belong to the script; every other
// socket goes to WinSock. Per fake socket: the bytes the peer has sent
// (handed out in the chunks given, as a real stream would), errors in
// between, and per send call how much the socket takes.
const SOCKET FAKE_SOCKET_BASE = 0x7F000000;

struct FakeStep {
    Bytes bytes; // a segment, handed out in as many recv calls as asked
    int error;   // or, when bytes is empty, this error for one call (0: the end, would-block)
};

struct FakeSocket {
    std::deque<FakeStep> incoming;
    std::deque<int> sendLimits; // per send call: bytes taken, or -1 (WSAEWOULDBLOCK)
    Bytes written;
    int recvCalls = 0;
    int sendCalls = 0;
    // Run inside the next recv or send call, once (a nested event).
    std::function<void()> onRecv;
    std::function<void()> onSend;
};

struct FakeScript {
    std::map<SOCKET, FakeSocket> sockets;
    int acceptError = 0;       // accept fails with this WinSock error
    int selectError = 0;       // WSAAsyncSelect for read, write and close fails with it
    int closes = 0;
};

inline FakeScript &Script()
{
    static FakeScript script;
    return script;
}

inline FakeSocket *FakeOf(SOCKET s)
{
    auto it = Script().sockets.find(s);
    return it == Script().sockets.end() ? nullptr : &it->second;
}

// A hook may set the next one, so it is taken out before it runs.
inline void RunOnce(std::function<void()> &hook)
{
    if (!hook)
        return;
    std::function<void()> run = hook;
    hook = nullptr;
    run();
}

inline int WSAAPI FakeRecv(SOCKET s, char *buffer, int length, int flags)
{
    FakeSocket *fake = FakeOf(s);
    if (fake == nullptr)
        return recv(s, buffer, length, flags);
    ++fake->recvCalls;
    RunOnce(fake->onRecv);
    if (fake->incoming.empty()) {
        WSASetLastError(WSAEWOULDBLOCK);
        return SOCKET_ERROR;
    }
    FakeStep &step = fake->incoming.front();
    if (step.bytes.empty()) {
        const int error = step.error;
        fake->incoming.pop_front();
        WSASetLastError(error != 0 ? error : WSAEWOULDBLOCK);
        return SOCKET_ERROR;
    }
    const int n = length < (int)step.bytes.size() ? length : (int)step.bytes.size();
    memcpy(buffer, step.bytes.data(), (size_t)n);
    step.bytes.erase(step.bytes.begin(), step.bytes.begin() + n);
    if (step.bytes.empty())
        fake->incoming.pop_front();
    return n;
}

inline int WSAAPI FakeSend(SOCKET s, const char *buffer, int length, int flags)
{
    FakeSocket *fake = FakeOf(s);
    if (fake == nullptr)
        return send(s, buffer, length, flags);
    ++fake->sendCalls;
    RunOnce(fake->onSend);
    int take = length;
    if (!fake->sendLimits.empty()) {
        const int limit = fake->sendLimits.front();
        fake->sendLimits.pop_front();
        if (limit < 0) {
            WSASetLastError(WSAEWOULDBLOCK);
            return SOCKET_ERROR;
        }
        take = limit < length ? limit : length;
    }
    fake->written.insert(fake->written.end(), buffer, buffer + take);
    return take;
}

inline SOCKET WSAAPI FakeAccept(SOCKET s, sockaddr *address, int *length)
{
    if (Script().acceptError != 0) {
        WSASetLastError(Script().acceptError);
        return INVALID_SOCKET;
    }
    return accept(s, address, length);
}

inline int WSAAPI FakeAsyncSelect(SOCKET s, HWND window, u_int message, long events)
{
    if (events == (FD_READ | FD_WRITE | FD_CLOSE) && Script().selectError != 0) {
        WSASetLastError(Script().selectError);
        return SOCKET_ERROR;
    }
    return FakeOf(s) ? 0 : WSAAsyncSelect(s, window, message, events);
}

inline int WSAAPI FakeCloseSocket(SOCKET s)
{
    ++Script().closes;
    return FakeOf(s) ? 0 : closesocket(s);
}

inline const Vornel::SocketCallTable &FakeCalls()
{
    static const Vornel::SocketCallTable calls = {FakeRecv, FakeSend, FakeAccept, FakeAsyncSelect, FakeCloseSocket};
    return calls;
}

// ---- Fixture ----
// A fresh log, and at the end the network stopped, WinSock's own calls
// back and no tracked block left over.
class NetworkTest : public VornelTest::LogCaptureTest {
protected:
    void SetUp() override
    {
        VornelTest::LogCaptureTest::SetUp();
        Script() = FakeScript();
        blocksBefore_ = Vornel::GetTrackedBlockCount();
    }
    void TearDown() override
    {
        Vornel::StopNetwork();
        Vornel::SetSocketCallsForTest(nullptr);
        Vornel::SetNetworkStartFailureForTest(Vornel::NETWORK_START_OK);
        Script() = FakeScript();
        EXPECT_EQ(blocksBefore_, Vornel::GetTrackedBlockCount()) << "tracked blocks left alive";
        VornelTest::LogCaptureTest::TearDown();
    }

    void Start() { ASSERT_EQ(0, Vornel::StartNetwork(nullptr)); }

    int CountInLog(const std::string &text) const
    {
        const std::string log = ReadLog();
        int count = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size()))
            ++count;
        return count;
    }

    int blocksBefore_ = 0;
    VnTest::Watchdog watchdog_{VnTest::kHungTestMs};
};

// Pumps the socket window (closing lost handles, as the engine's pump
// does) until the condition holds or the time is up.
inline bool PumpUntil(const std::function<bool()> &done, int timeoutMs = 5000)
{
    return VornelTest::WaitUntil(
        [&] {
            Vornel::PumpSocketMessages(1);
            return done();
        },
        (DWORD)timeoutMs);
}

// ---- Loopback peer ----
// A peer socket whose body runs on a thread of its own; the test thread
// and the body order their steps through the stage counters.
class Peer : public PeerSocket {
public:
    explicit Peer(std::function<void(Peer &)> body) : body_(std::move(body))
    {
        thread_ = CreateThread(nullptr, 0, Run, this, 0, nullptr);
    }
    ~Peer() { Join(); }

    // Waits for the thread's end (bounded); true when it ended.
    bool Join(DWORD timeoutMs = 10000)
    {
        if (thread_ == nullptr)
            return true;
        const bool ended = WaitForSingleObject(thread_, timeoutMs) == WAIT_OBJECT_0;
        if (!ended) {
            // Unblock it: its socket's calls fail once the socket is gone.
            CloseSocket();
            WaitForSingleObject(thread_, 5000);
        }
        CloseHandle(thread_);
        thread_ = nullptr;
        CloseSocket();
        return ended;
    }

    // The stage each side has reached; the other waits for it, bounded.
    void Reach(int stage) { stage_ = stage; }
    bool WaitFor(const std::atomic<int> &stage, int value, int timeoutMs = 5000)
    {
        return VornelTest::WaitUntil([&] { return stage.load() >= value; }, (DWORD)timeoutMs);
    }
    int Stage() const { return stage_.load(); }

    std::atomic<int> testStage{0}; // set by the test thread

private:
    static DWORD WINAPI Run(void *self)
    {
        Peer *peer = (Peer *)self;
        peer->body_(*peer);
        return 0;
    }
    std::function<void(Peer &)> body_;
    HANDLE thread_ = nullptr;
    std::atomic<int> stage_{0};
};

using namespace Vornel;

const SOCKET SOCKET_A = FAKE_SOCKET_BASE + 1;
const SOCKET SOCKET_B = FAKE_SOCKET_BASE + 2;

// A started network whose socket calls are the script's, with one TCP
// record around scripted socket A.
class ScriptedSocketTest : public NetworkTest {
public:
    void SetUp() override
    {
        NetworkTest::SetUp();
        Start();
        SetSocketCallsForTest(&FakeCalls());
        handle_ = Adopt(SOCKET_A);
        ASSERT_GE(handle_, 0);
        record_ = GetTcpSocketRecord(handle_);
        ASSERT_NE(nullptr, record_);
    }
    HandleId Adopt(SOCKET s, int udp = 0)
    {
        Script().sockets[s];
        return AdoptSocketForTest(s, udp, FD_READ | FD_WRITE | FD_CLOSE);
    }
    FakeSocket &Fake(SOCKET s = SOCKET_A) { return Script().sockets[s]; }
    // The peer's bytes arrive as one segment each.
    void Arrive(const Bytes &segment, SOCKET s = SOCKET_A) { Fake(s).incoming.push_back({segment, 0}); }
    void ArriveError(int error, SOCKET s = SOCKET_A) { Fake(s).incoming.push_back({{}, error}); }
    LRESULT Event(int event, SOCKET s = SOCKET_A, int error = 0)
    {
        return HandleSocketEvent(g_Network.hiddenWindow, SOCKET_EVENT_MESSAGE, s, WSAMAKESELECTREPLY(event, error));
    }
    Bytes Take(int32_t count)
    {
        Bytes out((size_t)count);
        const int32_t got = TakeBytesForTest(handle_, out.data(), count);
        out.resize(got > 0 ? (size_t)got : 0);
        return out;
    }
    // Queues while the socket refuses, so nothing is sent yet.
    void QueueBlocked(const Bytes &bytes)
    {
        Fake().sendLimits.push_front(-1);
        ASSERT_EQ(0, QueueBytesForTest(handle_, bytes.data(), (int32_t)bytes.size()));
    }

    HandleId handle_ = -1;
    SocketRecord *record_ = nullptr;
};

} // namespace VnNetworkTest
