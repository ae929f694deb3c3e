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
    zvr3net::addSupervisionOptions(options, zvr3net::Supervision::Stream,
                                   QStringLiteral("Keep watching through failures: open again with a growing delay, ask for the "
                                                  "same channels, and list the connection's state records (zvr3stats). "
                                                  "Errors are listed; only a refused login ends the run."));
    zvr3out::Sinks::addOptions(options);
    options.addPositionalArgument(QStringLiteral("url"), QStringLiteral("tcp://user:password@host[:port]"));
    QUrl url;
    if (const int code = zvr3net::parseCommandLine(name, options, arguments, url); code >= 0)
        return code;
    QList<int> channels;
    int duration = -1;
    if (!zvr3net::channelsAndDuration(name, options, channels, duration))
        return 2;
    zvr3net::Supervision supervision;
    int queueLimit = 0;
    if (!zvr3net::supervisionOptions(name, options, zvr3net::Supervision::Stream, supervision)
        || !zvr3net::count(name, options, "queue-limit", "a number of records", queueLimit))
        return 2;
    // --strip and --unstrip as showChannels() and hideChannels(), in command-line order.
    QList<QPair<QString, QString>> lists;
    if (!zvr3net::orderedValues(options, arguments,
                                {"channels", "strip", "unstrip", "duration", "out", "record", "queue-limit", "idle", "max-delay", "stats"}, {"strip", "unstrip"}, lists)) {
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
    if (!sinks.open(name, options, queueLimit))
        return 1;
    // The supervisor parses the stream itself, gives a silent recorder up and, with --reconnect,
    // opens again and asks for the same channels.
    zvr3online online;
    zvr3supervisor supervisor(&online);
    supervision.apply(supervisor);
    sinks.onDecoder([&supervisor](zvr3decoder *decoder) { supervisor.addDecoder(decoder); });
    // Once the run listens, so that the first state record is listed too.
    QTimer::singleShot(0, &supervisor, [&] {
        supervisor.open(url);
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
            supervisor.hideChannels(drop);
            supervisor.showChannels(add);
        }
        for (const auto &[strip, list] : std::as_const(picks))
            strip ? supervisor.showChannels(list) : supervisor.hideChannels(list);
    });
    // The records, and the errors in order with them. With --reconnect an error is listed and the
    // run goes on, unless the supervisor gives up.
    const int code = zvr3net::run(supervisor, supervision, duration, {}, [&sinks](const QVariant &value) { sinks.take(value); });
    supervisor.close();
    return sinks.finish(code);
}
