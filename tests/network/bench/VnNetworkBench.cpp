// The network layer on 127.0.0.1 under load, through its internal test
// interface: many peers sending at once, connect/send/close cycles, a slow
// reader of 64 MiB, and echo throughput next to plain blocking sockets.
// Every run checks that each byte arrived once, in order, and that every
// handle closed; it prints the time each took. Run by hand; not a test.
//   vn_bench_network [peers|cycles|slow|echo]...   (all by default)
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <winsock2.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../VnNetworkLoopback.h"

using namespace Vornel;
using namespace VnNetworkTest;

namespace {

// Seconds from the performance counter; the frequency is read once, by the static initializer on
// the first call.
double Now()
{
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return (double)t.QuadPart / (double)frequency.QuadPart;
}

// A body whose every byte depends on its owner and place.
Bytes Body(uint32_t owner, uint32_t message, size_t size)
{
    // Seeded from owner and message, each byte is the top 8 bits of a running multiply-add state,
    // so a checker can rebuild the expected bytes instead of storing them.
    Bytes b(size);
    uint32_t x = owner * 2654435761u ^ message * 40503u;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        b[i] = (uint8_t)(x >> 24);
    }
    return b;
}

// The port a socket is bound to, read back with getsockname; PlainEcho binds to port 0 and learns
// the chosen port this way.
uint16_t PortOf(SOCKET s)
{
    sockaddr_in address = {};
    int length = sizeof(address);
    getsockname(s, (sockaddr *)&address, &length);
    return ntohs(address.sin_port);
}

// ---- The engine's side ----

// Waits for a message (at most a millisecond), pumps and closes lost
// handles, as a program's loop does.
void PumpOnce()
{
    // Returns as soon as any input message is queued, or after 1 ms, so the pump runs often
    // without spinning.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
    PumpSocketMessages(1);
}

// A loopback listener of the engine; Close may be called more than once, since it resets the
// handle to -1.
struct Listener {
    HandleId handle = -1;
    uint16_t port = 0;
    bool Open()
    {
        handle = ListenLoopbackForTest(&port);
        return handle >= 0;
    }
    void Close()
    {
        if (handle >= 0)
            CloseTcpSocket(handle);
        handle = -1;
    }
};

// Cleared by any failed Verdict and never set again; main turns it into the exit code.
bool g_AllPassed = true;

// The format attribute lets the compiler check the variable arguments against the format string.
void Verdict(const char *what, bool ok, const char *format, ...) __attribute__((format(gnu_printf, 3, 4)));

void Verdict(const char *what, bool ok, const char *format, ...)
{
    // One line per verdict: the run name padded to 10 characters, ok or FAILED, then the details.
    printf("%-10s %s  ", what, ok ? "ok    " : "FAILED");
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    printf("\n");
    g_AllPassed = g_AllPassed && ok;
}

// ---- 100 peers x 20 messages, all at once ----

void RunPeers()
{
    // Body sizes are 100 + (i * 37 + m * 11) % 900, so 100 to 999 bytes; for example peer 2,
    // message 3 gives 100 + 107 = 207.
    const int peers = 100, messages = 20;
    Listener listener;
    if (!listener.Open())
        return Verdict("peers", false, "no listener");
    std::atomic<int> connected{0}, sent{0};
    std::atomic<bool> go{false}, close{false};
    std::vector<uint16_t> ports(peers);
    std::vector<std::thread> threads;
    for (int i = 0; i < peers; ++i)
        threads.emplace_back([&, i] {
            PeerSocket s;
            if (!s.Connect(listener.port, 30000))
                return;
            // Received bytes are looked up by the peer's local port, so each thread records its
            // own.
            ports[(size_t)i] = s.localPort;
            ++connected;
            while (!go)
                Sleep(1);
            for (int m = 0; m < messages; ++m) {
                s.SendAll(Message(Body((uint32_t)i, (uint32_t)m, 100 + (size_t)(i * 37 + m * 11) % 900)));
            }
            ++sent;
            while (!close)
                Sleep(1);
        });
    const double wait = Now();
    // Waits up to 20 s until every peer has connected and the engine has accepted each one.
    while ((connected < peers || (int)AcceptedRecords().size() < peers) && Now() - wait < 20)
        PumpOnce();
    // Every peer sends while the engine does not pump, then the peers close.
    const double start = Now();
    // The peers are released while the engine is not pumping, so all their data piles up in socket
    // buffers first.
    go = true;
    while (sent < peers && Now() - start < 20)
        Sleep(1);
    // After the peers close, the engine pumps and serves until no accepted record is left, or for
    // at most 60 s.
    close = true;
    std::map<uint16_t, Bytes> received;
    while ((!AcceptedRecords().empty()) && Now() - start < 60) {
        PumpOnce();
        ServeHandles(&received);
    }
    const double elapsed = Now() - start;
    for (std::thread &t : threads)
        t.join();
    int intact = 0;
    size_t bytes = 0;
    for (int i = 0; i < peers; ++i) {
        Bytes wanted;
        for (int m = 0; m < messages; ++m) {
            const Bytes body = Body((uint32_t)i, (uint32_t)m, 100 + (size_t)(i * 37 + m * 11) % 900);
            wanted.insert(wanted.end(), body.begin(), body.end());
        }
        bytes += wanted.size();
        // A peer whose connect failed leaves port 0 and finds nothing there, so it counts as not
        // intact.
        intact += received[ports[(size_t)i]] == wanted;
    }
    const size_t open = AcceptedRecords().size();
    listener.Close();
    Verdict("peers", intact == peers && open == 0,
             "%d peers x %d messages at once: %d of %d peers' messages all delivered once and intact "
             "(%zu bytes), %zu handles left open, %.3f s",
             peers, messages, intact, peers, bytes, open, elapsed);
}

// ---- Connect, send one message, close: 3,000 times ----

void RunCycles()
{
    // 8 threads of 375 cycles, 3000 in all.
    const int threadCount = 8, perThread = 375, total = threadCount * perThread;
    Listener listener;
    if (!listener.Open())
        return Verdict("cycles", false, "no listener");
    std::atomic<int> done{0}, failed{0};
    std::vector<std::thread> threads;
    const double start = Now();
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back([&, t] {
            for (int n = 0; n < perThread; ++n) {
                PeerSocket s;
                const uint32_t id = (uint32_t)(t * perThread + n);
                // The message body starts with its own id as a header, so the receiver can tell
                // which body follows and how long it is; for id 250 the body is 64 + 50 = 114
                // bytes.
                const Bytes wire = Message(Join({Header(id), Body(id, 0, 64 + id % 200)}));
                if (!s.Connect(listener.port, 30000) || !s.SendAll(wire))
                    ++failed;
                s.CloseSocket();
                ++done;
            }
        });
    std::map<uint16_t, Bytes> received;
    std::vector<int> seen((size_t)total, 0);
    int intact = 0, delivered = 0;
    // Parses id and body records out of each port's bytes; local ports can be reused by later
    // cycles, so one entry may hold several records in a row. It stops at an unknown id or a
    // partial record and leaves the rest for the next pass.
    auto collect = [&] {
        for (auto &entry : received) {
            Bytes &bytes = entry.second;
            while (bytes.size() >= 4) {
                const uint32_t id = HeaderValue(bytes.data());
                if (id >= (uint32_t)total)
                    break;
                const Bytes body = Body(id, 0, 64 + id % 200);
                if (bytes.size() < 4 + body.size())
                    break;
                ++seen[id];
                ++delivered;
                intact += memcmp(bytes.data() + 4, body.data(), body.size()) == 0;
                bytes.erase(bytes.begin(), bytes.begin() + 4 + (long)body.size());
            }
        }
    };
    while (Now() - start < 120) {
        PumpOnce();
        ServeHandles(&received);
        collect();
        // The loop ends once every thread is done, every message was delivered or its send failed,
        // and no handle is still open; otherwise it ends after 120 s.
        if (done == total && delivered + failed >= total && AcceptedRecords().empty())
            break;
    }
    const double elapsed = Now() - start;
    for (std::thread &t : threads)
        t.join();
    int once = 0;
    for (int count : seen)
        once += count == 1;
    const size_t open = AcceptedRecords().size();
    listener.Close();
    Verdict("cycles", once == total && intact == total && open == 0 && failed == 0,
             "%d connect/send/close cycles (%d threads): %d delivered once, %d intact, %d peer failures, "
             "%zu handles left open, %.3f s (%.0f cycles/s)",
             total, threadCount, once, intact, (int)failed, open, elapsed, total / elapsed);
}

// ---- 64 MiB to a reader that waits a second ----

void RunSlowReader()
{
    const int pieces = 64;
    const size_t piece = 1024 * 1024;
    Listener listener;
    if (!listener.Open())
        return Verdict("slow", false, "no listener");
    // Each 1 MiB piece has its own seed (7, i), so a piece delivered out of place does not compare
    // equal.
    Bytes all(pieces * piece);
    for (int i = 0; i < pieces; ++i) {
        const Bytes body = Body(7, (uint32_t)i, piece);
        memcpy(all.data() + i * piece, body.data(), piece);
    }
    std::atomic<bool> queued{false}, finished{false};
    Bytes got;
    got.reserve(all.size());
    int frames = 0;
    size_t largest = 0;
    double woke = 0;
    std::thread reader([&] {
        PeerSocket s;
        if (!s.Connect(listener.port, 30000)) {
            finished = true;
            return;
        }
        while (!queued)
            Sleep(1);
        // While the reader is idle, the engine must hold the whole 64 MiB it was given.
        Sleep(1000); // reads nothing for a second
        woke = Now();
        Bytes body;
        // Each receive returns one framed body; the verdict also checks that none of them is
        // larger than maxMessageSize.
        while (got.size() < all.size() && s.ReceiveMessage(&body)) {
            got.insert(got.end(), body.begin(), body.end());
            largest = body.size() > largest ? body.size() : largest;
            ++frames;
        }
        s.CloseSocket();
        finished = true;
    });
    HandleId handle = -1;
    const double wait = Now();
    while (handle < 0 && Now() - wait < 10) {
        PumpOnce();
        const std::vector<SocketRecord *> records = AcceptedRecords();
        if (!records.empty())
            handle = records[0]->node.value;
    }
    const double start = Now();
    // If nothing was accepted within 10 s, nothing is queued; got stays short and the verdict
    // fails.
    for (int i = 0; i < pieces && handle >= 0; ++i)
        QueueBytesForTest(handle, all.data() + i * piece, (int32_t)piece);
    queued = true;
    while (!finished && Now() - start < 60)
        PumpOnce();
    const double end = Now();
    reader.join();
    if (handle >= 0)
        CloseTcpSocket(handle);
    listener.Close();
    // The rate is measured from the moment the reader woke, leaving out its idle second.
    Verdict("slow", got == all && largest <= (size_t)g_Network.maxMessageSize,
             "%d x 1 MiB queued, reader idle 1 s: %zu of %zu bytes delivered in %d messages (largest %zu), %s; "
             "%.3f s in all, %.3f s after the reader woke (%.1f MB/s)",
             pieces, got.size(), all.size(), frames, largest, got == all ? "intact" : "NOT intact", end - start,
             end - woke, got.size() / 1e6 / (end - woke));
}

// ---- Echo throughput ----

// The client: one thread sends count framed messages of the size, another
// reads echoed bodies until as many bytes came back. The seconds taken, or
// -1 when the echo came back short or changed.
double EchoClient(uint16_t port, size_t size, int count)
{
    PeerSocket s;
    if (!s.Connect(port, 30000))
        return -1;
    // The stream depends on each byte's position, so a lost, repeated or shifted byte breaks the
    // equality.
    Bytes stream((size_t)count * size);
    for (size_t i = 0; i < stream.size(); ++i)
        stream[i] = (uint8_t)(i * 131 + i / 251);
    Bytes back;
    back.reserve(stream.size());
    const double start = Now();
    std::thread writer([&] {
        // One framed buffer is reused; each message rewrites only the body after the 4-byte
        // header.
        Bytes wire = Message(Bytes(size));
        for (int m = 0; m < count; ++m) {
            memcpy(wire.data() + 4, stream.data() + (size_t)m * size, size);
            if (!s.SendAll(wire))
                return;
        }
    });
    Bytes body;
    // Reading here while the writer thread sends keeps the echo path from stalling on full
    // buffers.
    while (back.size() < stream.size() && s.ReceiveMessage(&body))
        back.insert(back.end(), body.begin(), body.end());
    const double elapsed = Now() - start;
    writer.join();
    s.CloseSocket();
    if (back != stream) {
        size_t at = 0;
        // Finds the first byte that differs, for the report.
        while (at < back.size() && back[at] == stream[at])
            ++at;
        printf("echo of %zu-byte messages: %zu of %zu bytes came back, the first %zu as sent\n", size, back.size(),
               stream.size(), at);
        return -1;
    }
    return elapsed;
}

// The engine's handle echoes every byte it takes.
double EngineEcho(size_t size, int count)
{
    Listener listener;
    if (!listener.Open())
        return -1;
    std::atomic<bool> finished{false};
    double elapsed = -1;
    std::thread client([&] {
        elapsed = EchoClient(listener.port, size, count);
        finished = true;
    });
    Bytes got;
    // Each pump, every byte received on an accepted record is taken and queued back unchanged,
    // whatever the message boundaries.
    while (!finished) {
        PumpOnce();
        for (SocketRecord *record : AcceptedRecords()) {
            if (record->recvMessageBytes > 0) {
                got.resize((size_t)record->recvMessageBytes);
                const HandleId handle = record->node.value;
                TakeBytesForTest(handle, got.data(), (int32_t)got.size());
                QueueBytesForTest(handle, got.data(), (int32_t)got.size());
            }
            if (!record->connected)
                record->lossReported = 1;
        }
    }
    client.join();
    // Closes the handles that are still open after the client is done.
    for (SocketRecord *record : AcceptedRecords())
        CloseTcpSocket(record->node.value);
    listener.Close();
    return elapsed;
}

// Plain blocking sockets: a thread echoes each message as it came.
double PlainEcho(size_t size, int count)
{
    // The zeroed address leaves port 0, so the system picks the port and PortOf reads it back.
    SOCKET server = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(server, (sockaddr *)&address, sizeof(address)) != 0 || listen(server, 1) != 0) {
        closesocket(server);
        return -1;
    }
    std::thread echo([&] {
        // Serves one connection and echoes message by message until a receive or send fails, such
        // as when the client closes.
        PeerSocket s(accept(server, nullptr, nullptr));
        Bytes body;
        while (s.ReceiveMessage(&body) && s.SendAll(Message(body))) {
        }
    });
    const double elapsed = EchoClient(PortOf(server), size, count);
    echo.join();
    closesocket(server);
    return elapsed;
}

void RunEcho()
{
    struct Size {
        size_t size;
        int count;
    } sizes[] = {{64, 20000}, {64 * 1024, 1024}};
    for (const Size &s : sizes) {
        const double plain = PlainEcho(s.size, s.count);
        const double engine = EngineEcho(s.size, s.count);
        const double bytes = (double)s.size * s.count;
        // The last figure is plain time over engine time, so a value above 1 means the engine was
        // faster.
        Verdict("echo", engine > 0 && plain > 0,
                 "%6zu-byte messages x %d: engine %.3f s (%.1f MB/s, %.0f msg/s), plain sockets %.3f s "
                 "(%.1f MB/s), engine/plain %.2f",
                 s.size, s.count, engine, bytes / 1e6 / engine, s.count / engine, plain, bytes / 1e6 / plain,
                 plain / engine);
    }
}

} // namespace

int main(int argc, char **argv)
{
    SetLogFileEnabled(0);
    if (StartNetwork(nullptr) != 0) {
        printf("the network did not start\n");
        return 1;
    }
    std::vector<std::string> runs;
    for (int i = 1; i < argc; ++i)
        runs.push_back(argv[i]);
    // With no arguments, all four runs go in this order; unknown names are reported and skipped.
    if (runs.empty())
        runs = {"peers", "cycles", "slow", "echo"};
    for (const std::string &run : runs) {
        if (run == "peers")
            RunPeers();
        else if (run == "cycles")
            RunCycles();
        else if (run == "slow")
            RunSlowReader();
        else if (run == "echo")
            RunEcho();
        else
            printf("unknown run %s\n", run.c_str());
        fflush(stdout);
    }
    StopNetwork();
    // The exit code is 1 if any verdict failed or the network did not start.
    return g_AllPassed ? 0 : 1;
}
