// zvr3 events: fetches a recorder's event list for a period and prints it.
#include <QCommandLineParser>
#include <QTimer>
#include <QUrlQuery>

#include "commands.h"
#include "netoptions.h"
#include "netrun.h"
#include "zvr3events.h"
#include "zvr3records.h"
#include "zvr3supervisor.h"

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
    zvr3net::addSupervisionOptions(
        options, zvr3net::Supervision::Request,
        QStringLiteral("Fetch again after a failed connection, with a growing delay, and list the connection's state "
                       "records (zvr3stats). Errors are listed; the run ends with 1 when the login is refused or the "
                       "recorder answers with something that is no event list."));
    options.addPositionalArgument(QStringLiteral("url"), QStringLiteral("tcp://user:password@host[:port][?from=...&to=...]"));
    QUrl url;
    if (const int code = zvr3net::parseCommandLine(name, options, arguments, url); code >= 0)
        return code;
    zvr3net::Supervision supervision;
    if (!zvr3net::supervisionOptions(name, options, zvr3net::Supervision::Request, supervision))
        return 2;
    QUrlQuery query(url);
    for (const QString &item : {QStringLiteral("from"), QStringLiteral("to")}) {
        if (options.isSet(item)) {
            query.removeAllQueryItems(item);
            query.addQueryItem(item, options.value(item));
        }
    }
    url.setQuery(query);

    zvr3events events;
    zvr3supervisor supervisor(&events);
    supervision.apply(supervisor);
    // Once the run listens, so that the first state record is listed too. The marker comes out
    // right after the list, or after the error that ended the request for good: then the run is over.
    QTimer::singleShot(0, &supervisor, [&] {
        supervisor.fetch(url);
        supervisor.mark(QStringLiteral("done"));
    });
    bool listed = false;
    const int code = zvr3net::run(supervisor, supervision, -1, [&listed](const QVariant &v) {
        listed = listed || zvr3holds<EVENTS_FILE_LIST_T>(v);
        return v.typeId() == QMetaType::QString;
    });
    return code == 0 && !listed ? 1 : code;
}
