// How close to their due time a zvr3player releases archive items, in real time.
//
//   zvr3playerbench [--seconds N]      N seconds of wall time per rate (default 10)
//
// The recorder simulator runs in-process on a thread of its own with its default recorder: 4
// channels of 640x360 (three H.264, the last MJPEG), sound, positions and texts, 120 s of archive.
// A zvr3player plays it from 100 s ago at 1x and at 4x, every stream decoded. An item is due when
// the time since the first item's release reaches its recorded distance from the first item,
// divided by the rate; its lateness is the time it left (the player's signal, on the
// application's thread) minus that. Items of the same time (four pictures and 40 ms of sound)
// leave one after the other, so the later ones of a group carry the cost of the earlier ones'
// signals too.
//
// Baseline, from the same run: a plain single-shot QTimer (Qt::PreciseTimer) on the same event
// loop, armed for each distinct due time of the player's run in turn, with nothing else running:
// what the event loop's timers alone give. The ratio is the player's figure over the baseline's.
//
// Printed per rate: items released, lateness median, p99 and max in milliseconds for the player
// and the baseline, and the ratios; the load average before the run.
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "simserver.h"
#include "simsource.h"
#include "zvr3player.h"

namespace {

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    const size_t at = std::min(values.size() - 1, size_t(p * double(values.size())));
    std::nth_element(values.begin(), values.begin() + qsizetype(at), values.end());
    return values[at];
}

struct Figures
{
    size_t count = 0;
    double median = 0, p99 = 0, max = 0;
};

Figures figures(const std::vector<double> &lateMs)
{
    Figures f;
    f.count = lateMs.size();
    f.median = percentile(lateMs, 0.5);
    f.p99 = percentile(lateMs, 0.99);
    f.max = lateMs.empty() ? 0 : *std::max_element(lateMs.cbegin(), lateMs.cend());
    return f;
}

struct Release
{
    qint64 atNs;    // when it left, on the bench's clock
    qint64 timeMs;  // its recorded time
    int stream;
};

// The player at `rate` for `seconds` of wall time from the first item: the lateness of each item,
// and the distinct due times (ns after the first release) for the baseline.
std::vector<double> playerRun(const QUrl &url, qreal rate, int seconds, std::vector<qint64> *dues)
{
    zvr3player player;
    player.setRate(rate);
    QElapsedTimer clock;
    clock.start();
    std::vector<Release> released;
    released.reserve(size_t(seconds * 160 * rate) + 1000);
    QEventLoop loop;
    QTimer end;
    end.setSingleShot(true);
    QObject::connect(&end, &QTimer::timeout, &loop, &QEventLoop::quit);
    const auto add = [&](int stream, const QDateTime &time) {
        released.push_back({clock.nsecsElapsed(), time.toMSecsSinceEpoch(), stream});
        if (released.size() == 1)
            end.start(seconds * 1000);  // the run lasts this long from the first item
    };
    QObject::connect(&player, &zvr3player::picture, [&](int s, const QImage &, const QDateTime &t) { add(s, t); });
    QObject::connect(&player, &zvr3player::sound, [&](int s, const zvr3sound_buffer &, const QDateTime &t) { add(s, t); });
    QObject::connect(&player, &zvr3player::text, [&](int s, const QString &, const QDateTime &t) { add(s, t); });
    QObject::connect(&player, &zvr3player::location, [&](int s, const zvr3position_info &, const QDateTime &t) { add(s, t); });
    QObject::connect(&player, &zvr3player::errorOccurred, &loop, [&](const zvr3error &e) {
        std::fprintf(stderr, "player: %s\n", qPrintable(e.text));
        loop.quit();
    });
    player.openArchive(url, QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() - 100, Qt::UTC));
    QTimer::singleShot(seconds * 1000 + 30000, &loop, &QEventLoop::quit);  // no first item: give up
    loop.exec();
    player.close();

    std::vector<double> late;
    if (released.empty())
        return late;
    const Release first = released.front();
    qint64 lastDue = -1;
    for (const Release &r : released) {
        const qint64 due = qint64(std::llround(double(r.timeMs - first.timeMs) * 1e6 / rate));
        late.push_back(double(r.atNs - first.atNs - due) / 1e6);
        if (due != lastDue)
            dues->push_back(due);
        lastDue = due;
    }
    return late;
}

// A plain QTimer armed for each due time in turn.
std::vector<double> timerRun(const std::vector<qint64> &dues)
{
    std::vector<double> late;
    late.reserve(dues.size());
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    size_t next = 0;
    const auto arm = [&] {
        while (next < dues.size() && dues[next] <= clock.nsecsElapsed()) {
            late.push_back(double(clock.nsecsElapsed() - dues[next]) / 1e6);
            ++next;
        }
        if (next == dues.size()) {
            loop.quit();
            return;
        }
        timer.start(int((dues[next] - clock.nsecsElapsed() + 999999) / 1000000));
    };
    QObject::connect(&timer, &QTimer::timeout, &loop, arm);
    QTimer::singleShot(0, &loop, arm);
    loop.exec();
    return late;
}

QString loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2) : QStringLiteral("?");
}
}

int main(int argc, char **argv)
{
    // The simulator draws its pictures with QPainter: a GUI application, but no screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    int seconds = 10;
    const QStringList args = app.arguments();
    if (const qsizetype at = args.indexOf(QStringLiteral("--seconds")); at > 0 && at + 1 < args.size())
        seconds = qMax(1, args.at(at + 1).toInt());

    zvr3sim::Source source(4, QSize(640, 360));
    if (!source.prepare()) {
        std::fprintf(stderr, "%s\n", qPrintable(source.error()));
        return 1;
    }
    QThread simThread;
    simThread.start();
    QObject simContext;
    simContext.moveToThread(&simThread);
    std::unique_ptr<zvr3sim::Server> server;
    quint16 port = 0;
    zvr3sim::Options options;
    options.port = 0;
    options.archiveSeconds = 120;
    options.quiet = true;
    QMetaObject::invokeMethod(&simContext, [&] {
        server = std::make_unique<zvr3sim::Server>(options, &source);
        if (server->listen())
            port = server->port();
    }, Qt::BlockingQueuedConnection);
    int status = 0;
    if (port == 0) {
        std::fprintf(stderr, "the simulator could not listen\n");
        status = 1;
    } else {
        const QUrl url(QStringLiteral("tcp://admin:admin@127.0.0.1:%1").arg(port));
        std::printf("zvr3playerbench: %d s per rate, load average %s\n", seconds, qPrintable(loadAverage()));
        std::printf("%-5s %-9s %8s %10s %10s %10s\n", "rate", "", "items", "median_ms", "p99_ms", "max_ms");
        for (const qreal rate : {1.0, 4.0}) {
            std::vector<qint64> dues;
            const Figures player = figures(playerRun(url, rate, seconds, &dues));
            const Figures timer = figures(timerRun(dues));
            if (player.count == 0) {
                std::fprintf(stderr, "no item at %gx\n", rate);
                status = 1;
                continue;
            }
            std::printf("%-5g %-9s %8zu %10.3f %10.3f %10.3f\n", rate, "player", player.count, player.median, player.p99, player.max);
            std::printf("%-5g %-9s %8zu %10.3f %10.3f %10.3f\n", rate, "baseline", timer.count, timer.median, timer.p99, timer.max);
            const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
            std::printf("%-5g %-9s %8s %10.2f %10.2f %10.2f\n", rate, "ratio", "", ratio(player.median, timer.median),
                        ratio(player.p99, timer.p99), ratio(player.max, timer.max));
        }
    }
    QMetaObject::invokeMethod(&simContext, [&] { server.reset(); }, Qt::BlockingQueuedConnection);
    simThread.quit();
    simThread.wait();
    return status;
}
