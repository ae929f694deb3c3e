#ifndef ZVR3PLAYER_H
#define ZVR3PLAYER_H

#include <QDateTime>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVector>

#include "zvr3error.h"
#include "zvr3lib_export.h"
#include "zvr3position_info.h"
#include "zvr3records.h"       // STREAM_T
#include "zvr3sound_buffer.h"
#include "zvr3stats.h"

class zvr3supervisor;
struct zvr3player_private;

/*!
    \class zvr3player
    \brief Watches a recorder's live channels or plays its archive, and hands out pictures, sound,
    texts and positions as typed signals.

    Not a pipeline node: the player makes and owns its chain. A live source (zvr3online) or an
    archive source (zvr3net_archive) stands behind a zvr3supervisor, so that the player goes on
    through outages (the supervisor reconnects, asks for the channels again, resumes the archive
    where it was); one zvr3decoder per stream is made when a stream header announces the stream,
    also for streams that a later header adds. The supervisor can be tuned before opening
    (supervisor()).

    \section1 Live
    openLive() connects and shows the given channels only: the others are asked off the
    recorder, and what still comes of them is not decoded. Items leave as soon as they are
    decoded. setChannels() changes the channels shown; pause() stops the signals of items
    (the stream goes on underneath), play() lets them out again.

    \section1 Archive
    openArchive() connects and plays from a UTC time on. Decoded items are held and released at
    their recorded time, scaled by rate(): the first one at once, then each when the time since
    the first, times the rate, reaches its distance from the first; across streams in time order.
    Changing the rate keeps the position where it is. The fetch is held back while enough is
    buffered (decoded items waiting plus records waiting in the decoders: a few seconds of
    recording or a hundred, whichever comes first), so memory stays bounded at any rate. pause()
    stops releasing and stops the fetch; play() goes on from where it stopped, without a gap.
    seek() drops what is buffered and plays from another time. With an end time the player stops
    at the first item at or after it and emits finished().

    \section1 Times
    The recorder's clock reads its own local wall-clock time. The player's times are UTC
    QDateTimes, converted by the recorder's time zone rule (timeZoneRule(), a zvr3tz rule): the
    time asked for is turned into the recorder's clock reading, the records' times back to UTC.
    An empty rule (the default) means a recorder that keeps UTC.

    \section1 Signals
    picture(), sound(), text() and location() carry the stream number, the decoded value and the
    record's time (UTC); a video stream's number is its channel. streamsChanged() comes with a
    stream header whose list differs from the last one; positionChanged() with every item the
    archive releases and with every seek; stateChanged() and statsChanged() with the supervisor's
    zvr3stats; errorOccurred() with every zvr3error of the chain (its reason tells what failed).

    \code
    zvr3player player;
    QObject::connect(&player, &zvr3player::picture, &view, [&](int channel, const QImage &image) {
        view.show(channel, image);
    });
    player.openLive(QUrl(QStringLiteral("tcp://admin:secret@192.168.1.20")), {0, 1});
    \endcode
*/
class ZVR3LIB_EXPORT zvr3player : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString timeZoneRule READ timeZoneRule WRITE setTimeZoneRule)
    Q_PROPERTY(qreal rate READ rate WRITE setRate NOTIFY rateChanged)
    Q_PROPERTY(QDateTime position READ position NOTIFY positionChanged)
    Q_PROPERTY(bool paused READ isPaused WRITE setPaused NOTIFY pausedChanged)
    Q_PROPERTY(zvr3stats::State state READ state NOTIFY stateChanged)
    Q_PROPERTY(Mode mode READ mode)
public:
    enum Mode { Idle, Live, Archive };
    Q_ENUM(Mode)

    explicit zvr3player(QObject *parent = nullptr);
    ~zvr3player() override;

    /*! The recorder's time-zone rule (a zvr3tz rule string, e.g. "UTC-3UTC-4,M3.5.0/2,M10.5.0/2";
        empty: the recorder keeps UTC). Public times are UTC QDateTimes; the rule converts them to
        and from the recorder's clock where the recorder is asked (archive play/seek) or answers
        (records). Takes effect with the next item and the next open or seek. */
    QString timeZoneRule() const;
    void setTimeZoneRule(const QString &rule);

    /*! Archive playback rate, 0.25 to 16 (values outside are clamped); 1 by default. */
    qreal rate() const;
    void setRate(qreal rate);

    Mode mode() const;
    bool isPaused() const;
    /*! Archive: the recorded time (UTC) of the last item released, or the place a seek asked for
        until the first item from there; invalid before the first item. */
    QDateTime position() const;
    zvr3stats::State state() const;
    zvr3stats stats() const;
    /*! The streams of the last stream header (all kinds), in header order. */
    QVector<STREAM_T> streams() const;
    /*! Live: the channels shown. Archive: the channels enabled (empty: all). */
    QList<int> channels() const;
    /*! The supervisor the player uses (delays, idle timeout, ... can be tuned on it before opening).
        It stays the player's: do not open, close or give it another source. */
    zvr3supervisor *supervisor() const;

public Q_SLOTS:
    /*! Live: connects to url (tcp://user:password@host[:port]) and shows the given channels only. */
    void openLive(const QUrl &url, const QList<int> &channels);
    /*! Archive: connects and plays from \a from (UTC) on; stops at \a to (UTC) when valid, else
        goes on. */
    void openArchive(const QUrl &url, const QDateTime &from, const QDateTime &to = QDateTime());
    /*! Live: the channels shown from now on (the others are asked off the recorder). Archive: the
        channels played (empty: all); the recorder still sends the others, which are not decoded. */
    void setChannels(const QList<int> &channels);
    /*! Archive: plays from another time (UTC); drops what is buffered. */
    void seek(const QDateTime &from);
    void play();                 //!< = setPaused(false)
    void pause();                //!< = setPaused(true)
    /*! Archive: stops releasing and stops the fetch; live: stops emitting pictures, sound, texts
        and positions. */
    void setPaused(bool paused);
    /*! Closes the connection; the player is Idle. */
    void close();

Q_SIGNALS:
    void picture(int stream, const QImage &image, const QDateTime &time);
    void sound(int stream, const zvr3sound_buffer &buffer, const QDateTime &time);
    void text(int stream, const QString &text, const QDateTime &time);
    void location(int stream, const zvr3position_info &info, const QDateTime &time);
    void streamsChanged(const QVector<STREAM_T> &streams);
    void positionChanged(const QDateTime &position);
    void rateChanged(qreal rate);
    void pausedChanged(bool paused);
    void stateChanged(zvr3stats::State state);
    void errorOccurred(const zvr3error &error);
    void statsChanged(const zvr3stats &stats);
    void finished();             //!< archive: reached the end time

private:
    friend struct zvr3player_private;
    zvr3player_private *const d;
    Q_DISABLE_COPY(zvr3player)
};

#endif // ZVR3PLAYER_H
