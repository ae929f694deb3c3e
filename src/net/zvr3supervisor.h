#ifndef ZVR3SUPERVISOR_H
#define ZVR3SUPERVISOR_H

#include <QList>
#include <QUrl>

#include "zvr3base.h"
#include "zvr3stats.h"

struct zvr3supervisor_private;

/*!
    \class zvr3supervisor
    \brief Keeps a live view going through network faults: reconnects, restores the channels,
    notices a recorder that has gone silent.

    The supervisor stands in front of a zvr3online that the application made and keeps (given to
    the constructor or to setSource(); the supervisor does not own it). The application sends the
    supervisor what it would send the source, as commands on slotData() or through the typed calls
    open(), showChannels(), hideChannels() and close(), and listens to the supervisor's sigData().

    sigData() carries, in order:
    \list
    \li the records of the live stream, as a zvr3parser makes them (a zvr3parser_position before
        each record): the supervisor parses the bytes itself, with a parser of its own that starts
        afresh at the first byte of every connection, so that no partial record of a connection
        that failed is joined to the bytes of the next one;
    \li every other value the source emits, its zvr3error reports of failures included, unchanged;
    \li a zvr3error (-1 "Network operation timeout", reason Timeout) when a logged-in connection
        stays silent for the idle time;
    \li a zvr3stats record on every change of the supervisor's state, and every statsInterval()
        milliseconds when asked for.
    \endlist

    After a failure of the connection (refused, reset or closed by the peer, host not found, no
    login answer in time, silence past the idle time) the supervisor waits and opens again with the
    last URL. The wait starts at initialDelay() and doubles with every failure that follows, up to
    maxDelay(); a random share of up to a fifth of it is taken off, so that many clients of one
    recorder do not return all at once. Once a connection has stayed logged in for 10 seconds and
    received data, the next failure waits initialDelay() again. maxAttempts() bounds the attempts,
    the first one included: a recorder that is down when the application opens is waited for too.
    When they are spent, or when the recorder refuses the login (zvr3error::AccessDenied: a
    recorder may lock an account after repeated refusals), the supervisor stops in the state
    Failed, and lastError of its zvr3stats says why.

    After a reconnect the channels the application had asked for since its last open (codes 6 and
    7) are asked for again: the source's open asks for channels 0 to 3, so only the difference goes
    out, one "UNSTRIP_XX" per channel of 0 to 3 no longer wanted, then one "STRIP_XX" per other
    channel wanted, both in ascending order. Channel requests made while waiting to reconnect are
    only remembered.

    A code 2 (open) starts over: attempt count, delays and the channel selection. Code 3 closes
    the source and stops every wait. Other commands go to the source unchanged; values that are
    not commands are ignored. A source other than a zvr3online is relayed unchanged, without
    supervision.

    \code
    zvr3online live;
    zvr3supervisor supervisor(&live);
    QObject::connect(&supervisor, &zvr3base::sigData, &decoder, &zvr3base::slotData);
    supervisor.open(QUrl(QStringLiteral("tcp://admin:secret@192.168.1.20")));
    supervisor.showChannels({5});   // asked for again after every reconnect
    \endcode
*/
class ZVR3LIB_EXPORT zvr3supervisor : public zvr3base
{
    Q_OBJECT
    /*! The wait before the first reconnect, in milliseconds (default 500). */
    Q_PROPERTY(int initialDelay READ initialDelay WRITE setInitialDelay)
    /*! The longest wait between two attempts, in milliseconds (default 30000). */
    Q_PROPERTY(int maxDelay READ maxDelay WRITE setMaxDelay)
    /*! The most connection attempts after an open, the first included (default 0: no limit). */
    Q_PROPERTY(int maxAttempts READ maxAttempts WRITE setMaxAttempts)
    /*! How long a logged-in connection may stay silent, in milliseconds (default 10000; 0: no limit). */
    Q_PROPERTY(int idleTimeout READ idleTimeout WRITE setIdleTimeout)
    /*! How often a zvr3stats record is emitted besides on changes, in milliseconds, while opened
        (default 0: only on changes). */
    Q_PROPERTY(int statsInterval READ statsInterval WRITE setStatsInterval)
public:
    explicit zvr3supervisor(zvr3base *source = nullptr);
    ~zvr3supervisor() override;

    /*! Supervises \a source from now on (null: none); a previous source is closed and let go, and
        the supervisor is Closed until the next open. */
    void setSource(zvr3base *source);
    zvr3base *source() const;

    int initialDelay() const;
    void setInitialDelay(int ms);
    int maxDelay() const;
    void setMaxDelay(int ms);
    int maxAttempts() const;
    void setMaxAttempts(int attempts);
    int idleTimeout() const;
    /*! Takes effect with the next byte received or the next login. */
    void setIdleTimeout(int ms);

    int statsInterval() const;
    void setStatsInterval(int ms);

    /*! The supervisor's state now, as the last zvr3stats emitted, with bytesReceived up to date. */
    zvr3stats stats() const;

public Q_SLOTS:
    /*! Connects the source to the recorder at \a url and keeps it connected (code 2). */
    void open(const QUrl &url);
    /*! Asks for the streams of \a channels, now and after every reconnect (code 7). */
    void showChannels(const QList<int> &channels);
    /*! Stops the streams of \a channels, now and after every reconnect (code 6). */
    void hideChannels(const QList<int> &channels);
    /*! Closes the source and stops reconnecting (code 3). */
    void close();
    void slotData(const QVariant &data) override;

private:
    friend struct zvr3supervisor_private;
    zvr3supervisor_private *const d;

    Q_DISABLE_COPY(zvr3supervisor)
};

#endif // ZVR3SUPERVISOR_H
