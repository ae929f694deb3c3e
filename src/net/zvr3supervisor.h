#ifndef ZVR3SUPERVISOR_H
#define ZVR3SUPERVISOR_H

#include <QDateTime>
#include <QList>
#include <QUrl>

#include "zvr3base.h"
#include "zvr3stats.h"

class zvr3decoder;
struct zvr3supervisor_private;

/*!
    \class zvr3supervisor
    \brief Keeps a source going through network faults: reconnects with backoff, restores what the
    application had asked for, notices a recorder that has gone silent, and reports its state.

    The supervisor stands in front of one source node that the application made and keeps (given
    to the constructor or to setSource(); the supervisor does not own it): a zvr3online, a
    zvr3net_archive, a zvr3events, a zvr3jpeg or a zvr3setup. The application sends the supervisor
    what it would send the source, as commands on slotData() or through the typed calls, and
    listens to the supervisor's sigData(), which carries what the source emits, in order, and the
    supervisor's own records:
    \list
    \li a zvr3stats record on every change of the supervisor's state, and every statsInterval()
        milliseconds when asked for;
    \li a zvr3error (-1 "Network operation timeout", reason Timeout) when a connection stays
        silent for the idle time, or (-1 "Device data protocol error", ProtocolError) when most of
        what a live or archive connection brought in an idle time was not a stream.
    \endlist

    \section1 Reconnecting
    After a failure of the connection (refused, reset or closed by the peer, host not found, no
    login answer in time, silence past the idle time) the supervisor waits and opens again with the
    last URL. The wait starts at initialDelay() and doubles with every failure that follows, up to
    maxDelay(); a random share of up to a fifth of it is taken off, so that many clients of one
    recorder do not return all at once. Once a connection has stayed logged in for 10 seconds and
    received data (for a request: once an answer has come), the next failure waits initialDelay()
    again. maxAttempts() bounds the attempts, the first one included: a recorder that is down when
    the application opens is waited for too. When they are spent, or when the recorder refuses the
    login (zvr3error::AccessDenied: a recorder may lock an account after repeated refusals), the
    supervisor stops in the state Failed, and lastError of its zvr3stats says why. A code 2 (open)
    starts over; code 3 (close) closes the source and stops every wait.

    \section1 Live (zvr3online)
    The supervisor parses the bytes itself, with a parser of its own that starts afresh at the
    first byte of every connection, so that no partial record of a connection that failed is
    joined to the bytes of the next one: sigData() carries the records as a zvr3parser makes them
    (a zvr3parser_position before each). After a reconnect the channels asked for since the last
    open (codes 6 and 7) are asked for again with the fewest requests: the source's open asks for
    channels 0 to 3, so one "UNSTRIP_XX" per channel of 0 to 3 no longer wanted goes out, then one
    "STRIP_XX" per other channel wanted, both in ascending order. Channel requests made while
    waiting are only remembered. The idle time runs while logged in.

    \section1 Archive (zvr3net_archive)
    After a reconnect the supervisor asks for the time of the last data record it passed on (or,
    before any, the time of the last play) and leaves out, per stream, the records that it has
    passed already: up to that stream's last record, as many records at its time as it passed.
    A stream header equal to the last one passed, and an index record not later than the last
    one, are left out too, so nothing arrives twice and nothing that the recorder still has is
    skipped. A paused playback stays paused across reconnects; the channel commands (codes 6 and
    7) since the open are sent again. The idle time runs only while a chunk is awaited: a paused
    playback, or one that has asked for nothing, is not a stall.

    Back-pressure: hand the supervisor the decoders that take the archive's records
    (addDecoder()) and set backPressure() to a number of records. When a decoder holds that many
    waiting records, the supervisor pauses the fetch after the chunk under way (the archive is
    pulled chunk by chunk, so the recorder waits at no cost); when every decoder is down to half
    of it, the fetch goes on. Nothing is dropped: memory stays bounded by the limit and one chunk.
    A pause of the application and one of the back-pressure are kept apart.

    \section1 Event lists and snapshots (zvr3events, zvr3jpeg)
    Each request (code 2, fetch()) is served alone, in order with the markers (code 1) behind it.
    After a failure of its connection the request is made again; its errors still go downstream,
    a snapshot's "error" placeholder of a failed attempt does not. An answer of the recorder that
    would come again (a reply that is no event list, a snapshot too large) ends the request
    without another attempt. A request that takes longer than requestTimeout() in all (a recorder
    that trickles its answer keeps the connection's own watchdog away for ever) fails with
    "Network operation timeout" and is tried again. After Failed the waiting requests are dropped.

    \section1 Set-up (zvr3setup)
    The connection is kept up like a live one. Requests (code 8, request()) go to the recorder one
    at a time; one that a failed connection had not yet written is sent again on the next
    connection, one that it had written is not (a "SET" must never be applied twice): its failure
    is what the application sees. Markers keep their order with the requests.

    A source of another kind is relayed unchanged, without supervision.

    \code
    zvr3net_archive archive;
    zvr3supervisor supervisor(&archive);
    zvr3decoder video(1);
    supervisor.addDecoder(&video);
    supervisor.setBackPressure(50);
    QObject::connect(&supervisor, &zvr3base::sigData, &video, &zvr3base::slotData);
    supervisor.open(QUrl(QStringLiteral("tcp://admin:secret@192.168.1.20")));
    supervisor.play(from);   // resumes where it was after every reconnect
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
    /*! The longest time an event list, a snapshot or a set-up answer may take in all, in
        milliseconds (default 120000; 0: no limit). */
    Q_PROPERTY(int requestTimeout READ requestTimeout WRITE setRequestTimeout)
    /*! Archive: the records waiting in one decoder at which the fetch is held back (default 0: off). */
    Q_PROPERTY(int backPressure READ backPressure WRITE setBackPressure)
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
    int requestTimeout() const;
    /*! Takes effect with the next request. */
    void setRequestTimeout(int ms);

    int backPressure() const;
    void setBackPressure(int records);
    /*! Counts \a decoder's queue for the back-pressure and its counters in the zvr3stats records.
        The supervisor does not own it; a decoder destroyed is forgotten. */
    void addDecoder(zvr3decoder *decoder);
    void removeDecoder(zvr3decoder *decoder);

    /*! The supervisor's state now, as the last zvr3stats emitted, with the byte and decoder counts up to date. */
    zvr3stats stats() const;

public Q_SLOTS:
    /*! Connects the source to the recorder at \a url and keeps it connected (code 2). */
    void open(const QUrl &url);
    /*! Live: asks for the streams of \a channels (code 7); archive: enables them (code 6); now
        and after every reconnect. */
    void showChannels(const QList<int> &channels);
    /*! Live: stops the streams of \a channels (code 6); archive: disables them (code 7); now
        and after every reconnect. */
    void hideChannels(const QList<int> &channels);
    /*! Archive: plays from \a from, on the recorder's clock (code 4). What still comes of the
        place played before (the rest of the chunk under way) is left out. */
    void play(const QDateTime &from);
    /*! Archive: pauses or goes on (code 5). A pause takes effect at the end of the chunk under
        way; one asked for before a play() is answered, at the end of the first chunk of the new
        place. */
    void setPaused(bool paused);
    /*! Event list or snapshot: fetches what \a url names (code 2), again after failures. */
    void fetch(const QUrl &url);
    /*! Set-up: sends \a bytes and waits for the answer (code 8). */
    void request(const QByteArray &bytes);
    /*! Emits \a value in order with the source's answers (code 1). */
    void mark(const QVariant &value);
    /*! Closes the source and stops reconnecting (code 3). */
    void close();
    void slotData(const QVariant &data) override;

private:
    friend struct zvr3supervisor_private;
    zvr3supervisor_private *const d;

    Q_DISABLE_COPY(zvr3supervisor)
};

#endif // ZVR3SUPERVISOR_H
