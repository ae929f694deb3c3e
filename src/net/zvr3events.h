#ifndef ZVR3EVENTS_H
#define ZVR3EVENTS_H

#include <QUrl>

#include "evtparser.h"  // EVENTS_FILE_DATA_T and EVENTS_FILE_LIST_T, what the node emits
#include "zvr3base.h"

class zvr3events_priv;

/*!
    \class zvr3events
    \brief Fetches a recorder's event list for a period of time.

    slotData() accepts zvr3command values; other values are ignored:
    \list
    \li code 2, \c data a QUrl: host, optional port (default 5049), user name, password, and the
        period as the query items "from" and "to" in the form yyyyMMddhhmmss (missing items
        stand for 1 January 1970, 00:00:00), both on the recorder's clock: its local wall-clock
        date and time, such as QDateTime::toString("yyyyMMddhhmmss") writes it. Connects to the recorder's event service, asks for
        the events of the period ("GET_ALL_EVENTS_dd/MM/yyyy,hh:mm:ss,dd/MM/yyyy,hh:mm:ss"), and
        closes the connection once the list is in.
    \li code 1: a marker; its \c data is emitted unchanged once the list of the code 2 ahead of
        it has been emitted.
    \endlist
    Commands are served in order. A code 2 given while an earlier one is still connecting or
    logging in replaces it; one given after the earlier request has gone out waits for its list.

    sigData() emits one EVENTS_FILE_LIST_T per request, with the events in the recorder's order
    (events without texts are left out), and, in order with them, a zvr3error for each failure:
    the connection's (see zvr3online; after such a failure the markers waiting right behind the
    request are dropped), and -1 "Wrong event file format" (reason FormatError) for a reply that
    does not start as an event list (repeated for every further piece of it). A reply that grows
    past 256 MiB without its end is given up, as no event list is that long: -1 "Wrong event file
    format" with the reason TooLarge, and the connection is closed. A reply that stops arriving
    ends 30 seconds after its last piece with -1 "Network operation timeout" (Timeout).

    An event's \c time is in milliseconds on the recorder's clock (its local wall-clock time,
    counted as if it were UTC); zvr3tz::toGMT() of \c time / 1000 gives UTC seconds.

    The typed slots send these commands to slotData(), exactly as an application would:
    fetch(url) is code 2 with \c data \a url, mark(value) code 1 with \c data \a value.

    \code
    QUrl url(QStringLiteral("tcp://admin:secret@192.168.1.20"));
    QUrlQuery period;
    period.addQueryItem(QStringLiteral("from"), from.toString(QStringLiteral("yyyyMMddhhmmss")));
    period.addQueryItem(QStringLiteral("to"), to.toString(QStringLiteral("yyyyMMddhhmmss")));
    url.setQuery(period);
    events.fetch(url);
    \endcode
*/
class ZVR3LIB_EXPORT zvr3events : public zvr3base
{
    Q_OBJECT
public:
    zvr3events();
    ~zvr3events() override;

public Q_SLOTS:
    /*! Fetches the event list for the recorder and period in \a url (code 2). */
    void fetch(const QUrl &url);
    /*! Emits \a value on sigData() once the list asked for before it is out (code 1). */
    void mark(const QVariant &value);
    void slotData(const QVariant &data) override;

private:
    friend struct zvr3supervisor_private;  // follows the worker's connection
    zvr3events_priv *const d;

    Q_DISABLE_COPY(zvr3events)
};

#endif // ZVR3EVENTS_H
