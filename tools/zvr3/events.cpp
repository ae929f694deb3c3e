// zvr3 events: fetches a recorder's event list for a period and prints it.
#include <QCommandLineParser>
#include <QUrlQuery>

#include "commands.h"
#include "netoptions.h"
#include "netrun.h"
#include "zvr3events.h"

int eventsMain(const QStringList &arguments)
{
    const QString name = QStringLiteral("zvr3 events");
    QCommandLineParser options;
    options.setApplicationDescription(QStringLiteral(
        "Prints a recorder's event list for a period as one JSON line. The period may also be given as the URL's "
        "query items from and to."));
    options.addHelpOption();
    options.addOption({QStringLiteral("from"), QStringLiteral("Start of the period: yyyyMMddhhmmss."), QStringLiteral("time")});
    options.addOption({QStringLiteral("to"), QStringLiteral("End of the period: yyyyMMddhhmmss."), QStringLiteral("time")});
    options.addPositionalArgument(QStringLiteral("url"), QStringLiteral("tcp://user:password@host[:port][?from=...&to=...]"));
    QUrl url;
    if (const int code = zvr3net::parseCommandLine(name, options, arguments, url); code >= 0)
        return code;
    QUrlQuery query(url);
    for (const QString &item : {QStringLiteral("from"), QStringLiteral("to")}) {
        if (options.isSet(item)) {
            query.removeAllQueryItems(item);
            query.addQueryItem(item, options.value(item));
        }
    }
    url.setQuery(query);

    zvr3events source;
    source.fetch(url);
    // The marker comes out right after the list: then the run is over.
    source.mark(QStringLiteral("done"));
    return zvr3net::run({&source}, -1, [](const QVariant &v) { return v.typeId() == QMetaType::QString; });
}
