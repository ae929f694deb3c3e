// Throughput of the network sources.
//
//   zvr3netbench
//
// BM_LiveParsed: a fake recorder (on its own thread) streams a generated archive stream over
// loopback as fast as it can; zvr3online -> zvr3parser -> a sink that counts records.
// BM_PlainSocket is the baseline of the same run: a bare QTcpSocket that logs in the same way and
// only reads and discards.
// BM_EventList: zvr3events reading a reply of 100,000 events given in one piece (0) or in pieces
// of 1,460 bytes, the payload of one TCP segment.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include "zvr3benchmain.h"
#include "zvr3command.h"
#include "zvr3error.h"
#include "zvr3events_priv.h"
#include "zvr3fakerecorder.h"
#include "zvr3online.h"
#include "zvr3parser.h"
#include "zvr3streamwriter.h"

namespace {

constexpr qint64 BytesPerRun = qint64(256) << 20;

const QByteArray &stream()
{
    static const QByteArray bytes = [] {
        zvr3stream::Recording r;
        r.seconds = 4;
        r.videoStreams = 4;
        r.minFrameBytes = 4000;
        r.maxFrameBytes = 200000;
        return zvr3stream::generate(r);
    }();
    return bytes;
}

// A recorder on its own thread that, after each login, writes BytesPerRun bytes of the stream
// (repeated as needed) as fast as the socket takes them, then hangs up.
class Streamer
{
public:
    Streamer()
    {
        anchor.moveToThread(&thread);
        thread.start();
        QMetaObject::invokeMethod(
            &anchor,
            [this] {
                recorder = new zvr3fake::FakeRecorder;
                recorder->listen();
                port = recorder->port();
                recorder->onLogin = [](zvr3fake::FakeSession *session) { pump(session); };
            },
            Qt::BlockingQueuedConnection);
    }
    ~Streamer()
    {
        QMetaObject::invokeMethod(&anchor, [this] { delete recorder; }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }
    QUrl url() const { return QUrl(QStringLiteral("tcp://bench:bench@127.0.0.1:%1").arg(port)); }

private:
    // Writes straight to the descriptor, blocking this thread: the recorder side should not be
    // what limits the measurement.
    static void pump(zvr3fake::FakeSession *session)
    {
        QTcpSocket *socket = session->socket();
        QTimer::singleShot(0, socket, [socket] {
            while (socket->bytesToWrite() > 0 && socket->waitForBytesWritten(1000)) {
            }
            const int fd = int(socket->socketDescriptor());
            const QByteArray &bytes = stream();
            qint64 sent = 0;
            while (sent < BytesPerRun) {
                const qint64 at = sent % bytes.size();
                const qint64 n = std::min({qint64(bytes.size()) - at, BytesPerRun - sent, qint64(1) << 20});
                const ssize_t w = ::send(fd, bytes.constData() + at, size_t(n), MSG_NOSIGNAL);
                if (w < 0) {
                    if (errno != EAGAIN && errno != EWOULDBLOCK)
                        break;
                    pollfd p{fd, POLLOUT, 0};
                    ::poll(&p, 1, 1000);
                    continue;
                }
                sent += w;
            }
            // End of stream: only our direction is closed, so that requests the client sent
            // and nobody read cannot turn the close into a reset that loses the stream's tail.
            ::shutdown(fd, SHUT_WR);
        });
    }

    QThread thread;
    QObject anchor;
    zvr3fake::FakeRecorder *recorder = nullptr;
    quint16 port = 0;
};

Streamer *gStreamer = nullptr;

Streamer &streamer()
{
    return *gStreamer;
}

void BM_LiveParsed(benchmark::State &state)
{
    const QUrl url = streamer().url();
    qint64 records = 0;
    for (auto _ : state) {
        zvr3online source;
        zvr3parser parser;
        QObject::connect(&source, &zvr3base::sigData, &parser, &zvr3base::slotData);
        qint64 bytes = 0;
        QEventLoop loop;
        QObject::connect(&source, &zvr3base::sigData, &loop, [&](const QVariant &v) {
            if (v.typeId() == QMetaType::QByteArray)
                bytes += v.toByteArray().size();
            else if (v.metaType() == QMetaType::fromType<zvr3error>())
                loop.quit();  // the recorder hung up after the last byte  // the recorder hung up after the last byte
        });
        QObject::connect(&parser, &zvr3base::sigData, &loop, [&](const QVariant &v) {
            if (v.metaType() == QMetaType::fromType<zvr3parser_combined_DATA_T>())
                ++records;
        });
        source.slotData(QVariant::fromValue(zvr3command(2, url)));
        loop.exec();
        if (bytes != BytesPerRun)
            state.SkipWithError("the stream did not arrive whole");
    }
    state.SetBytesProcessed(state.iterations() * BytesPerRun);
    state.counters["frames"] = benchmark::Counter(double(records), benchmark::Counter::kIsRate);
}

void BM_PlainSocket(benchmark::State &state)
{
    const QUrl url = streamer().url();
    for (auto _ : state) {
        QTcpSocket socket;
        qint64 bytes = 0;
        QEventLoop loop;
        QObject::connect(&socket, &QTcpSocket::connected, &loop, [&] {
            socket.write("\x01LOGIN=bench\r\nPASS=" + zvr3fake::passwordDigest(QStringLiteral("bench")) + "\r\n");
        });
        QObject::connect(&socket, &QTcpSocket::readyRead, &loop, [&] { bytes += socket.readAll().size(); });
        QObject::connect(&socket, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
        socket.connectToHost(url.host(), quint16(url.port()));
        loop.exec();
        bytes -= zvr3fake::loginOk().size();
        if (bytes != BytesPerRun)
            state.SkipWithError("the stream did not arrive whole");
    }
    state.SetBytesProcessed(state.iterations() * BytesPerRun);
}

// The worker with its reply reader reachable, as if logged in and the request sent.
class events_worker : public zvr3events_priv
{
public:
    using zvr3events_priv::slotData;
    using zvr3events_priv::slotState;
};

const QByteArray &eventReply()
{
    static const QByteArray bytes = [] {
        QList<QByteArray> groups;
        for (int g = 0; g < 100; ++g) {
            QByteArray group;
            for (int i = 0; i < 1000; ++i) {
                EVENTS_FILE_DATA_T e;
                e.time = (1267798029LL + g * 1000 + i) * 1000;
                e.number = quint32(g * 1000 + i);
                e.texts = {{1, QStringLiteral("Motion detected")}, {2, QStringLiteral("Camera %1").arg(i % 16)}};
                group += zvr3stream::encodeEvent(e);
            }
            groups << group;
        }
        return zvr3fake::eventListReply(groups);
    }();
    return bytes;
}

void BM_EventList(benchmark::State &state)
{
    const QByteArray &reply = eventReply();
    const int piece = state.range(0) > 0 ? int(state.range(0)) : int(reply.size());
    QList<QByteArray> pieces;
    for (qsizetype at = 0; at < reply.size(); at += piece)
        pieces << reply.mid(at, piece);
    qsizetype events = 0;
    for (auto _ : state) {
        events_worker worker;
        QObject::connect(&worker, &zvr3base::sigData, &worker, [&](const QVariant &v) {
            events = v.value<EVENTS_FILE_LIST_T>().size();
        });
        worker.slotState(2);
        for (const QByteArray &p : std::as_const(pieces))
            worker.slotData(p);
    }
    if (events != 100000)
        state.SkipWithError("the list is not whole");
    state.SetBytesProcessed(state.iterations() * reply.size());
}

} // namespace

BENCHMARK(BM_PlainSocket)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_LiveParsed)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_EventList)->Arg(0)->Arg(1460)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    stream();
    eventReply();
    Streamer recorder;
    gStreamer = &recorder;
    return zvr3bench::runBenchmarks(argc, argv);
}
