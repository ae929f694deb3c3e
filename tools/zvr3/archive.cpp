// zvr3 archive: plays a recorder's archive from a point in time and prints its records.
#include <QCommandLineParser>
#include <QDateTime>
#include <QTimer>

#include <cstdio>
#include <memory>

#include "commands.h"
#include "console.h"
#include "netoptions.h"
#include "netrun.h"
#include "outputs.h"
#include "zvr3net_archive.h"
#include "zvr3supervisor.h"

int archiveMain(const QStringList &arguments)
{
    const QString name = QStringLiteral("zvr3 archive");
    QCommandLineParser options;
    options.setApplicationDescription(
        zvr3net::playerDescription(QStringLiteral("the records of a recorder's archive from --start on")));
    options.addHelpOption();
    options.addOption({QStringLiteral("start"),
                       QStringLiteral("Recorder time to play from: yyyy-MM-ddThh:mm:ss or yyyyMMddhhmmss."),
                       QStringLiteral("time")});
    options.addOption({QStringLiteral("channels"), QStringLiteral("Enable these channels, e.g. 0,5."), QStringLiteral("list")});
    options.addOption({QStringLiteral("duration"), QStringLiteral("Stop after this many seconds."), QStringLiteral("seconds")});
    options.addOption({QStringLiteral("pause-at"),
                       QStringLiteral("Pause the playback this many seconds after the start (after the chunk under way)."),
                       QStringLiteral("seconds")});
    options.addOption({QStringLiteral("resume-after"),
                       QStringLiteral("Resume a paused playback after this many seconds (default 1)."),
                       QStringLiteral("seconds")});
    zvr3net::addSupervisionOptions(
        options, zvr3net::Supervision::Stream,
        QStringLiteral("Keep playing through failures: open again with a growing delay and go on after the last record "
                       "listed, so that nothing is listed twice and nothing left out, and list the connection's state "
                       "records (zvr3stats). Errors are listed; only a refused login ends the run."));
    zvr3out::Sinks::addOptions(options);
    options.addOption({QStringLiteral("back-pressure"),
                       QStringLiteral("With --out: hold the playback back while a decoder has this many records "
                                      "waiting, and go on at half of it (default 100; 0: never); it drops nothing."),
                       QStringLiteral("N")});
    options.addPositionalArgument(QStringLiteral("url"), QStringLiteral("tcp://user:password@host[:port]"));
    QUrl url;
    if (const int code = zvr3net::parseCommandLine(name, options, arguments, url); code >= 0)
        return code;
    const QString startText = options.value(QStringLiteral("start"));
    QDateTime start = QDateTime::fromString(startText, Qt::ISODate);
    if (!start.isValid())
        start = QDateTime::fromString(startText, QStringLiteral("yyyyMMddhhmmss"));
    if (!start.isValid()) {
        std::fprintf(stderr, "%s: give --start as yyyy-MM-ddThh:mm:ss or yyyyMMddhhmmss\n", qPrintable(name));
        return 2;
    }
    QList<int> channels;
    int duration = -1;
    if (!zvr3net::channelsAndDuration(name, options, channels, duration))
        return 2;

    auto seconds = [&](const char *option, double fallback) {
        if (!options.isSet(QLatin1String(option)))
            return int(fallback * 1000);
        bool ok = false;
        const double value = options.value(QLatin1String(option)).toDouble(&ok);
        return ok && value >= 0 && value < 86400 ? int(value * 1000) : -2;
    };
    const int pauseAt = seconds("pause-at", -0.001);
    const int resumeAfter = seconds("resume-after", 1);
    if (pauseAt == -2 || resumeAfter == -2) {
        std::fprintf(stderr, "%s: --pause-at and --resume-after take a number of seconds\n", qPrintable(name));
        return 2;
    }

    zvr3net::Supervision supervision;
    int queueLimit = 0;
    int backPressure = 100;
    if (!zvr3net::supervisionOptions(name, options, zvr3net::Supervision::Stream, supervision)
        || !zvr3net::count(name, options, "queue-limit", "a number of records", queueLimit)
        || !zvr3net::count(name, options, "back-pressure", "a number of records", backPressure))
        return 2;

    zvr3out::Sinks sinks;
    if (!sinks.open(name, options, queueLimit))
        return 1;
    // The supervisor gives a silent recorder up and, with --reconnect, resumes the playback where
    // it was; the decoders of --out hold the fetch back when they fall behind.
    zvr3net_archive archive;
    zvr3supervisor supervisor(&archive);
    supervision.apply(supervisor);
    supervisor.setBackPressure(backPressure);
    sinks.onDecoder([&supervisor](zvr3decoder *decoder) { supervisor.addDecoder(decoder); });
    // Once the run listens, so that the first state record is listed too.
    QTimer::singleShot(0, &supervisor, [&] {
        supervisor.open(url);
        if (!channels.isEmpty())
            supervisor.showChannels(channels);
        supervisor.play(start);
    });
    // The pause and its end belong to the run: they do not fire while the files are finished.
    auto pauses = std::make_unique<QObject>();
    if (pauseAt >= 0) {
        // The pause and the resumption show in the listing where they were asked for.
        auto pause = [&supervisor](bool on) {
            zvr3console::printLine(QByteArrayLiteral("{\"record\": \"pause\", \"paused\": ") + (on ? "true}" : "false}"));
            supervisor.setPaused(on);
        };
        // The resumption is timed from the pause, so that a busy event loop cannot fire both at once.
        QObject *context = pauses.get();
        QTimer::singleShot(pauseAt, context, [pause, resumeAfter, context] {
            pause(true);
            QTimer::singleShot(resumeAfter, context, [pause] { pause(false); });
        });
    }
    const int code = zvr3net::run(supervisor, supervision, duration, {}, [&sinks](const QVariant &value) { sinks.take(value); });
    pauses.reset();
    supervisor.close();
    return sinks.finish(code);
}
