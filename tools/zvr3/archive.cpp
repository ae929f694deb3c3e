// zvr3 archive: plays a recorder's archive from a point in time and prints its records.
#include <QCommandLineParser>
#include <QDateTime>

#include <cstdio>

#include "commands.h"
#include "netrun.h"
#include "zvr3command.h"
#include "zvr3net_archive.h"

int archiveMain(const QStringList &arguments)
{
    const QString name = QStringLiteral("zvr3 archive");
    QCommandLineParser options;
    options.setApplicationDescription(QStringLiteral(
        "Prints the records of a recorder's archive from --start on as JSON Lines until --duration has passed or an "
        "error ends the run."));
    options.addHelpOption();
    options.addOption({QStringLiteral("start"),
                       QStringLiteral("Recorder time to play from: yyyy-MM-ddThh:mm:ss or yyyyMMddhhmmss."),
                       QStringLiteral("time")});
    options.addOption({QStringLiteral("channels"), QStringLiteral("Enable these channels, e.g. 0,5."), QStringLiteral("list")});
    options.addOption({QStringLiteral("duration"), QStringLiteral("Stop after this many seconds."), QStringLiteral("seconds")});
    options.addPositionalArgument(QStringLiteral("url"), QStringLiteral("tcp://user:password@host[:port]"));
    if (!options.parse(arguments)) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(name), qPrintable(options.errorText()));
        return 2;
    }
    if (options.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(options.helpText()), stdout);
        return 0;
    }
    QUrl url;
    if (!zvr3net::recorderUrl(name, options, url))
        return 2;
    const QString startText = options.value(QStringLiteral("start"));
    QDateTime start = QDateTime::fromString(startText, Qt::ISODate);
    if (!start.isValid())
        start = QDateTime::fromString(startText, QStringLiteral("yyyyMMddhhmmss"));
    if (!start.isValid()) {
        std::fprintf(stderr, "%s: give --start as yyyy-MM-ddThh:mm:ss or yyyyMMddhhmmss\n", qPrintable(name));
        return 2;
    }
    QByteArray channels;
    if (options.isSet(QStringLiteral("channels"))
        && !zvr3net::channelList(options.value(QStringLiteral("channels")), channels)) {
        std::fprintf(stderr, "%s: --channels takes channel numbers from 0 to 255, separated by commas\n", qPrintable(name));
        return 2;
    }
    const int duration = zvr3net::durationMs(options);
    if (duration == -2) {
        std::fprintf(stderr, "%s: --duration takes a number of seconds\n", qPrintable(name));
        return 2;
    }

    zvr3net_archive source;
    source.slotData(QVariant::fromValue(zvr3command(2, url)));
    if (!channels.isEmpty())
        source.slotData(QVariant::fromValue(zvr3command(6, channels)));
    source.slotData(QVariant::fromValue(zvr3command(4, start)));
    return zvr3net::run({&source}, duration);
}
