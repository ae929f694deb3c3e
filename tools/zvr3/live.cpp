// zvr3 live: logs in to a recorder's live service, picks channels and prints the records of the
// stream it sends.
#include <QCommandLineParser>
#include <QTimer>

#include <cstdio>

#include "commands.h"
#include "netoptions.h"
#include "netrun.h"
#include "outputs.h"
#include "zvr3online.h"
#include "zvr3parser.h"
#include "zvr3supervisor.h"

int liveMain(const QStringList &arguments)
{
    const QString name = QStringLiteral("zvr3 live");
    QCommandLineParser options;
    options.setApplicationDescription(zvr3net::playerDescription(QStringLiteral("the records of a recorder's live streams")));
    options.addHelpOption();
    options.addOption({QStringLiteral("channels"),
                       QStringLiteral("Watch these channels, e.g. 0,5 (default: 0 to 3, what the recorder sends first)."),
                       QStringLiteral("list")});
    options.addOption({QStringLiteral("strip"),
                       QStringLiteral("After the open (and --channels), ask for these channels: a STRIP_ request per channel, "
                                      "in the order given, e.g. 3,171. May be repeated."),
                       QStringLiteral("list")});
    options.addOption({QStringLiteral("unstrip"),
                       QStringLiteral("Likewise, stop these channels: an UNSTRIP_ request per channel. May be repeated; "
                                      "--strip and --unstrip are sent in command-line order."),
                       QStringLiteral("list")});
    options.addOption({QStringLiteral("duration"), QStringLiteral("Stop after this many seconds."), QStringLiteral("seconds")});
    options.addOption({QStringLiteral("reconnect"),
                       QStringLiteral("Keep watching through failures: open again with a growing delay, ask for the same "
                                      "channels, and list the connection's state records (zvr3stats).")});
    options.addOption({QStringLiteral("idle"),
                       QStringLiteral("With --reconnect: reconnect after this many milliseconds without data "
                                      "(default 10000; 0: never)."),
                       QStringLiteral("ms")});
    options.addOption({QStringLiteral("stats"),
                       QStringLiteral("With --reconnect: list the state record every this many milliseconds too."),
                       QStringLiteral("ms")});
    zvr3out::Sinks::addOptions(options);
    options.addPositionalArgument(QStringLiteral("url"), QStringLiteral("tcp://user:password@host[:port]"));
    QUrl url;
    if (const int code = zvr3net::parseCommandLine(name, options, arguments, url); code >= 0)
        return code;
    QList<int> channels;
    int duration = -1;
    if (!zvr3net::channelsAndDuration(name, options, channels, duration))
        return 2;
    // --strip and --unstrip as showChannels() and hideChannels(), in command-line order.
    const bool reconnect = options.isSet(QStringLiteral("reconnect"));
    int idleMs = 10000;
    int statsMs = 0;
    for (const auto &[option, value] : {std::pair{"idle", &idleMs}, std::pair{"stats", &statsMs}}) {
        if (!options.isSet(QLatin1String(option)))
            continue;
        bool ok = false;
        *value = options.value(QLatin1String(option)).toInt(&ok);
        if (!ok || *value < 0 || !reconnect) {
            std::fprintf(stderr, "%s: --%s takes milliseconds, 0 or more, and goes with --reconnect\n", qPrintable(name), option);
            return 2;
        }
    }
    QList<QPair<QString, QString>> lists;
    if (!zvr3net::orderedValues(options, arguments,
                                {"channels", "strip", "unstrip", "duration", "out", "record", "idle", "stats"}, {"strip", "unstrip"}, lists)) {
        std::fprintf(stderr, "%s: can't tell the order of --strip and --unstrip; write them as --strip=LIST\n",
                     qPrintable(name));
        return 2;
    }
    QList<QPair<bool, QList<int>>> picks;  // (show, channels)
    for (const auto &[option, text] : std::as_const(lists)) {
        QList<int> list;
        if (!zvr3net::strictChannelList(text, list)) {
            std::fprintf(stderr, "%s: --%s takes channel numbers from 0 to 255 separated by commas, not '%s'\n",
                         qPrintable(name), qPrintable(option), qPrintable(text));
            return 2;
        }
        picks.append({option == QLatin1String("strip"), list});
    }

    zvr3out::Sinks sinks;
    if (!sinks.open(name, options))
        return 1;
    zvr3online online;
    zvr3parser parser;
    // With --reconnect the supervisor takes the commands and parses the stream itself.
    zvr3supervisor supervisor;
    auto show = [&](const QList<int> &list) { reconnect ? supervisor.showChannels(list) : online.showChannels(list); };
    auto hide = [&](const QList<int> &list) { reconnect ? supervisor.hideChannels(list) : online.hideChannels(list); };
    auto start = [&] {
        reconnect ? supervisor.open(url) : online.open(url);
        if (options.isSet(QStringLiteral("channels"))) {
            // The recorder starts with channels 0 to 3: drop those not asked for, add the others.
            QList<int> drop;
            QList<int> add;
            for (int c = 0; c < 4; ++c) {
                if (!channels.contains(c))
                    drop.append(c);
            }
            for (const int c : std::as_const(channels)) {
                if (c > 3)
                    add.append(c);
            }
            hide(drop);
            show(add);
        }
        for (const auto &[strip, list] : std::as_const(picks))
            strip ? show(list) : hide(list);
    };
    if (reconnect) {
        supervisor.setSource(&online);
        supervisor.setIdleTimeout(idleMs);
        supervisor.setStatsInterval(statsMs);
        // Once the run listens, so that the first state record is listed too.
        QTimer::singleShot(0, &supervisor, start);
    } else {
        QObject::connect(&online, &zvr3base::sigData, &parser, &zvr3base::slotData);
        start();
    }
    // The parser's records, and the source's errors in order with them. With --reconnect an error
    // is listed and the run goes on, unless the supervisor gives up.
    const auto take = [&sinks](const QVariant &value) { sinks.take(value); };
    int code = 0;
    if (reconnect) {
        code = zvr3net::run({&supervisor}, duration, {}, take, [](const QVariant &value) {
            const auto stats = zvr3take<zvr3stats>(value);
            return stats && stats->state == zvr3stats::Failed;
        });
        supervisor.close();
    } else {
        code = zvr3net::run({&parser, &online}, duration, {}, take);
        online.close();
    }
    return sinks.finish(code);
}
