// The desktop viewer's cost and delay with a full grid: the recorder simulator, in this process on
// a thread of its own, sends N channels (default 16, 640x360 H.264, 25 frames a second) over
// loopback to zvr3-view's main window with a 4x4 live grid, offscreen.
//
//   zvr3viewbench [--seconds 10] [--channels 16] [--size 640x360]
//
// Two phases of the same length in one run:
//   baseline  a zvr3player alone, live on the same channels, no window: what the library costs
//   viewer    the main window on them: the player plus the tiles painting every picture
// Printed for each: CPU seconds per second of the process apart from the simulator's thread
// (1.0 = one core), pictures per second, and the delay from the simulator writing a frame to the
// socket to (baseline) the player's picture signal and (viewer) the tile having painted it:
// median and 99th percentile. Then the viewer's ratios to the baseline.
#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QMutex>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <sys/resource.h>

#include "liveview.h"
#include "mainwindow.h"
#include "simserver.h"
#include "simsource.h"
#include "zvr3player.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    const size_t at = std::min(values.size() - 1, size_t(p * double(values.size())));
    std::nth_element(values.begin(), values.begin() + qsizetype(at), values.end());
    return values[at];
}

struct Result
{
    double cpu = 0;       // CPU seconds per second, the simulator's thread left out
    double pictures = 0;  // pictures per second that reached the end of the phase's chain
    double median = 0;
    double p99 = 0;
};

// The simulator on its own thread, and the moment each frame was written.
class SimThread
{
public:
    SimThread(int channels, const QSize &size)
        : source(channels, size)
    {
        clock.start();
        source.setJpegChannel(-1);
    }
    bool start(int channels, const QSize &size)
    {
        if (!source.prepare()) {
            std::fprintf(stderr, "zvr3viewbench: %s\n", qPrintable(source.error()));
            return false;
        }
        thread.start();
        context.moveToThread(&thread);
        zvr3sim::Options options;
        options.port = 0;
        options.channels = channels;
        options.size = size;
        options.archiveSeconds = 0;
        options.keepSeconds = 5;
        options.quiet = true;
        QMetaObject::invokeMethod(&context, [&] {
            server = std::make_unique<zvr3sim::Server>(options, &source);
            if (server->listen())
                port = server->port();
            QObject::connect(server.get(), &zvr3sim::Server::frameWriting, server.get(), [this](qint64 f) {
                const QMutexLocker locker(&lock);
                sentAt.insert(f, clock.nsecsElapsed());
            }, Qt::DirectConnection);
        }, Qt::BlockingQueuedConnection);
        return port != 0;
    }
    ~SimThread()
    {
        QMetaObject::invokeMethod(&context, [&] { server.reset(); }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }
    double cpu()
    {
        double s = 0;
        QMetaObject::invokeMethod(&context, [&] { s = threadCpuSeconds(); }, Qt::BlockingQueuedConnection);
        return s;
    }
    // Nanoseconds from the frame's writing to now; -1 for a frame not seen.
    qint64 delayOf(const QDateTime &pictureTime)
    {
        const QMutexLocker locker(&lock);
        const qint64 sent = sentAt.value(pictureTime.toMSecsSinceEpoch() / zvr3sim::FrameMs, -1);
        return sent < 0 ? -1 : clock.nsecsElapsed() - sent;
    }
    QUrl url() const { return QUrl(QStringLiteral("tcp://admin:admin@127.0.0.1:%1").arg(port)); }

    zvr3sim::Source source;
    QThread thread;
    QObject context;
    std::unique_ptr<zvr3sim::Server> server;
    QMutex lock;
    QHash<qint64, qint64> sentAt;
    QElapsedTimer clock;
    quint16 port = 0;
};

// Runs the event loop for warm-up, then measures for `seconds`: the CPU, and the delays that
// `delays` collects while `measuring` is true.
Result measure(SimThread &sim, int seconds, bool &measuring, std::vector<double> &delays)
{
    QEventLoop loop;
    QTimer::singleShot(3000, &loop, &QEventLoop::quit);
    loop.exec();
    delays.clear();
    const double simStart = sim.cpu();
    const double processStart = processCpuSeconds();
    QElapsedTimer window;
    window.start();
    measuring = true;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    measuring = false;
    const double elapsed = double(window.nsecsElapsed()) / 1e9;
    const double cpu = (processCpuSeconds() - processStart) - (sim.cpu() - simStart);
    return {cpu / elapsed, double(delays.size()) / elapsed, percentile(delays, 0.5), percentile(delays, 0.99)};
}

void print(const char *name, const Result &r)
{
    std::printf("%-9s cpu %.3f   pictures/s %6.1f   delay median %6.1f ms   p99 %6.1f ms\n", name, r.cpu, r.pictures, r.median, r.p99);
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption secondsOption(QStringLiteral("seconds"), QStringLiteral("Seconds of each phase."), QStringLiteral("n"), QStringLiteral("10"));
    const QCommandLineOption channelsOption(QStringLiteral("channels"), QStringLiteral("Channels (tiles up to 16)."), QStringLiteral("n"), QStringLiteral("16"));
    const QCommandLineOption sizeOption(QStringLiteral("size"), QStringLiteral("Picture size."), QStringLiteral("WxH"), QStringLiteral("640x360"));
    parser.addOptions({secondsOption, channelsOption, sizeOption});
    parser.addHelpOption();
    parser.process(app);
    const int seconds = qMax(1, parser.value(secondsOption).toInt());
    const int channels = qBound(1, parser.value(channelsOption).toInt(), 16);
    const QStringList wh = parser.value(sizeOption).split(QLatin1Char('x'));
    const QSize size(wh.value(0).toInt(), wh.value(1).toInt());
    av_log_set_level(AV_LOG_FATAL);

    SimThread sim(channels, size);
    if (!sim.start(channels, size))
        return 1;
    QList<int> all;
    for (int c = 0; c < channels; ++c)
        all.append(c);
    bool measuring = false;
    std::vector<double> delays;

    Result baseline;
    {
        zvr3player player;
        QObject::connect(&player, &zvr3player::picture, [&](int, const QImage &, const QDateTime &time) {
            if (!measuring)
                return;
            const qint64 d = sim.delayOf(time);
            if (d >= 0)
                delays.push_back(double(d) / 1e6);
        });
        player.openLive(sim.url(), all);
        baseline = measure(sim, seconds, measuring, delays);
        player.close();
    }

    const int tiles = channels <= 1 ? 1 : channels <= 4 ? 4 : channels <= 9 ? 9 : 16;
    Result viewer;
    Result decoded;   // the viewer's player signal, in the same phase
    {
        zvr3view::MainWindow window(nullptr);
        window.resize(1280, 800);
        window.live()->setGridSize(tiles);
        window.show();
        std::vector<double> signalDelays;
        for (int i = 0; i < 16; ++i)
            QObject::connect(window.live()->grid()->tile(i), &zvr3view::VideoTile::painted, [&](const QDateTime &time) {
                if (!measuring)
                    return;
                const qint64 d = sim.delayOf(time);
                if (d >= 0)
                    delays.push_back(double(d) / 1e6);
            });
        QObject::connect(window.live()->player(), &zvr3player::picture, [&](int, const QImage &, const QDateTime &time) {
            if (!measuring)
                return;
            const qint64 d = sim.delayOf(time);
            if (d >= 0)
                signalDelays.push_back(double(d) / 1e6);
        });
        window.openRecorder(sim.url());
        window.live()->player()->setChannels(all);
        viewer = measure(sim, seconds, measuring, delays);
        decoded = {viewer.cpu, 0, percentile(signalDelays, 0.5), percentile(signalDelays, 0.99)};
        window.closeRecorder();
    }

    std::printf("zvr3viewbench: %d channels of %dx%d at %d frames/s, %d s a phase\n", channels, size.width(), size.height(),
                zvr3sim::FramesPerSecond, seconds);
    print("baseline", baseline);
    std::printf("          (a zvr3player alone, its picture signal)\n");
    print("viewer", viewer);
    std::printf("          (the main window, %d tiles: painted; its player's picture signal: median %.1f ms, p99 %.1f ms)\n",
                tiles, decoded.median, decoded.p99);
    std::printf("ratio     cpu %.2f   delay median %.2f   p99 %.2f\n", baseline.cpu > 0 ? viewer.cpu / baseline.cpu : 0,
                baseline.median > 0 ? viewer.median / baseline.median : 0, baseline.p99 > 0 ? viewer.p99 / baseline.p99 : 0);
    return 0;
}
