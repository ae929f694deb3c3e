#ifndef ZVR3FAKERECORDER_H
#define ZVR3FAKERECORDER_H

#include <QByteArray>
#include <QList>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <functional>


// The recorder's side of the service protocol, for tests, benchmarks and the recorder simulator.
//
// A FakeRecorder listens on 127.0.0.1 at a port the system chooses. Each accepted connection is a
// FakeSession, which reads the service byte and the "LOGIN=...\r\nPASS=...\r\n" lines, checks them
// and answers as the recorder's login mode says. After a successful login the session splits what
// the client sends into CR LF ended request lines and hands each to the recorder's request handler,
// which answers through FakeSession::send(). Every byte the client sent is kept, in order, so that
// tests can compare the exact requests.
namespace zvr3fake {

// The recorder's two answers to a login.
QByteArray loginOk();       // "LENGTH=16\r\nTRAL_ANSWER=OK\r\n"
QByteArray loginRefused();  // "LENGTH=19\r\nTRAL_ANSWER=ERROR\r\n"
// The password digest as a client sends it: MD5 of the UTF-8 bytes, 32 lower-case hex digits.
QByteArray passwordDigest(const QString &password);
// An event list reply: magic, group count, each group (an ignored word, its length, its bytes)
// and the trailer. Each group holds event records as an event file stores them.
QByteArray eventListReply(const QList<QByteArray> &groups);
// A set-up answer block: "LENGTH=n\r\n", the data and the trailer line.
QByteArray answerBlock(const QByteArray &data, const QByteArray &trailer = QByteArrayLiteral("TRAL_ANSWER=OK\r\n"));

class FakeRecorder;

class FakeSession : public QObject
{
    Q_OBJECT
public:
    FakeSession(FakeRecorder *recorder, QTcpSocket *socket);
    ~FakeSession() override;

    // Everything the client has sent on this connection, service byte and login included.
    QByteArray received() const { return m_received; }
    // The request lines received after the login, CR LF removed.
    QList<QByteArray> requests() const { return m_requests; }
    int service() const { return m_service; }   // -1 until the first byte has come
    QString user() const { return m_user; }
    QByteArray digest() const { return m_digest; }
    bool loggedIn() const { return m_loggedIn; }
    bool loginReceived() const { return m_answered; }  // both login lines have come
    bool isOpen() const;  // the client has not closed it and we have not
    // Bytes queued by send() that have not reached the system yet (a client that reads too slowly).
    qint64 pendingBytes() const;
    QTcpSocket *socket() const { return m_socket; }

    // Queues bytes for the client. They are written in pieces of chunkSize bytes (0: the
    // recorder's chunk size; that being 0 too: in one write), one piece per turn of the event
    // loop after the previous one has left, so the client sees them in separate reads.
    void send(const QByteArray &bytes, int chunkSize = 0);
    // Closes the connection once everything queued has been written.
    void closeWhenSent();
    // Closes at once; what is still queued is dropped (a recorder that dies mid-reply).
    void abort();

Q_SIGNALS:
    void requestReceived(const QByteArray &line);
    void closed();

private:
    friend class FakeRecorder;
    void readClient();
    void handleLogin();
    void writeNext();

    FakeRecorder *m_recorder;
    QPointer<QTcpSocket> m_socket;
    QByteArray m_received;
    QByteArray m_pending;          // login lines or requests not yet ended by CR LF
    QList<QByteArray> m_requests;
    int m_service = -1;
    QString m_user;
    QByteArray m_digest;
    bool m_loggedIn = false;
    bool m_answered = false;
    QList<QByteArray> m_out;       // pieces waiting to be written
    bool m_writing = false;
    bool m_closeWhenSent = false;
};

class FakeRecorder : public QObject
{
    Q_OBJECT
public:
    enum LoginMode {
        Accept,     // the success answer, if user and password match (when set)
        Refuse,     // the refusal
        Garbage,    // loginReply, whatever it is (default: 40 bytes of "x")
        Silent,     // no answer at all
    };

    explicit FakeRecorder(QObject *parent = nullptr);
    ~FakeRecorder() override;

    bool listen();            // on 127.0.0.1, an ephemeral port
    bool listen(const QHostAddress &address, quint16 port);  // port 0: one the system chooses
    // Stops listening: new connections are refused. The sessions stay; listen() again to go on.
    void close() { m_server.close(); }
    QString errorString() const { return m_server.errorString(); }
    quint16 port() const { return m_server.serverPort(); }
    // "tcp://user:password@127.0.0.1:port" with the query items given ("from=...&to=...").
    QUrl url(const QString &user = QStringLiteral("admin"), const QString &password = QStringLiteral("secret"),
             const QString &query = QString()) const;

    // Login checking: with checkLogin set, a user name or password digest other than the
    // expected ones is refused; a service byte other than expectedService (when not -1) too.
    LoginMode loginMode = Accept;
    bool checkLogin = false;
    QString expectedUser;
    QString expectedPassword;
    int expectedService = -1;
    QByteArray loginReply = QByteArray(40, 'x');  // Garbage mode's answer
    QByteArray afterLogin;        // bytes sent together with the success answer, in the same write
    int loginChunkSize = 0;       // pieces in which the login answer goes out (0: one write)
    int chunkSize = 0;            // default piece size of FakeSession::send()
    int pieceDelay = 0;           // milliseconds between two pieces (a slow recorder)

    // Called for each request line after the login (CR LF removed).
    std::function<void(FakeSession *session, const QByteArray &line)> onRequest;
    // Called with the raw bytes of each read after the login, before they are split into lines
    // (for services whose requests are not CR LF lines).
    std::function<void(FakeSession *session, const QByteArray &bytes)> onBytes;
    // Called right after a successful login, before any request.
    std::function<void(FakeSession *session)> onLogin;

    QList<FakeSession *> sessions() const;
    FakeSession *lastSession() const;
    int sessionCount() const { return int(m_sessions.size()); }

Q_SIGNALS:
    void sessionStarted(zvr3fake::FakeSession *session);
    void loggedIn(zvr3fake::FakeSession *session);
    void requestReceived(zvr3fake::FakeSession *session, const QByteArray &line);

private:
    friend class FakeSession;
    void accept();

    QTcpServer m_server;
    QList<QPointer<FakeSession>> m_sessions;
};

} // namespace zvr3fake

#endif // ZVR3FAKERECORDER_H
