#ifndef ZVR3ONLINE_H
#define ZVR3ONLINE_H

#include <QByteArray>
#include <QList>
#include <QUrl>

#include "zvr3base.h"

class zvr3net_priv;

/*!
    \class zvr3online
    \brief The source of a recorder's live channel streams.

    slotData() accepts, in this order of tests:
    \list
    \li a zvr3command:
        \list
        \li code 2, \c data a QUrl (host, optional port, default 5049, user name, password):
            connects to the recorder's live service, logs in and asks for channels 0 to 3 with the
            lines "STRIP_00" to "STRIP_03". Any previous connection is closed first, and channel
            requests not yet sent are dropped.
        \li code 3: closes the connection.
        \li code 6, \c data a QByteArray of channel numbers: one "UNSTRIP_XX\r\n" line per channel
            (XX: the number in upper-case hex, two digits).
        \li code 7, \c data a QByteArray of channel numbers: one "STRIP_XX\r\n" line per channel.
        \endlist
        Other codes are ignored. Requests given before the login has finished are sent right
        after it, behind the four "STRIP_" lines.
    \li a QByteArray: emitted unchanged on sigData().
    \endlist
    Anything else is ignored.

    sigData() carries every chunk that the recorder sends after the login, unparsed and in the
    pieces in which it arrived (connect a zvr3parser to make records of them), and, in order with
    them, a zvr3error for each failure of the connection: a refused login (-1 "Access denied"), an
    unexpected login answer (-2), unexpected data (-3), a socket error (its QAbstractSocket error
    number and text), or no login answer within 30 seconds (-1 "Network operation timeout").
    Nothing is retried: after a failure a new code 2 starts over. Each of these errors carries its
    zvr3error::Reason (AccessDenied, UnexpectedReply, SocketError, Timeout).

    The typed slots send these commands to slotData(), exactly as an application would:

    \table
    \header \li call \li command
    \row \li open(url) \li code 2, \c data \a url
    \row \li close() \li code 3
    \row \li showChannels(channels) \li code 7: "STRIP_XX" per channel
    \row \li hideChannels(channels) \li code 6: "UNSTRIP_XX" per channel
    \endtable

    A channel list given to the typed calls becomes the QByteArray of the command, one byte per
    channel in the order given, so the requests go out in that order. Channel numbers run from 0
    to 255; a number outside that range cannot be named in a request and is left out (with a
    warning in the log category "zvr3.net"); the others are still sent. Video stream numbers are
    channel numbers: the stream a channel request starts or stops is the one numbered as the
    channel in the stream header.

    \code
    zvr3online live;
    zvr3parser parser;
    QObject::connect(&live, &zvr3base::sigData, &parser, &zvr3base::slotData);
    live.open(QUrl(QStringLiteral("tcp://admin:secret@192.168.1.20")));  // channels 0 to 3
    live.hideChannels({1, 2, 3});
    live.showChannels({5});                                               // now 0 and 5
    \endcode
*/
class ZVR3LIB_EXPORT zvr3online : public zvr3base
{
    Q_OBJECT
public:
    zvr3online();
    ~zvr3online() override;

public Q_SLOTS:
    /*! Connects to the recorder at \a url and asks for channels 0 to 3 (code 2). */
    void open(const QUrl &url);
    /*! Asks for the streams of \a channels, 0 to 255 (code 7, "STRIP_XX"). */
    void showChannels(const QList<int> &channels);
    /*! Stops the streams of \a channels, 0 to 255 (code 6, "UNSTRIP_XX"). */
    void hideChannels(const QList<int> &channels);
    /*! Closes the connection (code 3). */
    void close();
    void slotData(const QVariant &data) override;

protected Q_SLOTS:
    void slotData(const QByteArray &a);

protected:
    void onCommand(int code, const QVariant &arg);
    QByteArray cmdForChnList(const QString &format, const QByteArray &list);

private:
    friend struct zvr3supervisor_private;  // follows the connection's states
    zvr3net_priv *const connection;

    Q_DISABLE_COPY(zvr3online)
};

#endif // ZVR3ONLINE_H
