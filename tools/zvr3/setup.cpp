// zvr3 setup: sends set-up requests to a recorder and prints its answers.
#include <QCommandLineParser>
#include <QStringDecoder>
#include <QTimer>

#include <cstdio>

#include "commands.h"
#include "console.h"
#include "netoptions.h"
#include "netrun.h"
#include "zvr3error.h"
#include "zvr3jsonl.h"
#include "zvr3setup.h"
#include "zvr3stats.h"
#include "zvr3supervisor.h"

namespace {

// An answer as text when it is valid UTF-8, else as hex.
QByteArray answerLine(const QByteArray &data)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(data);
    if (!decoder.hasError())
        return "{\"record\": \"answer\", \"text\": " + zvr3jsonl::quoted(text) + '}';
    return "{\"record\": \"answer\", \"hex\": \"" + data.toHex() + "\"}";
}

} // namespace

int setupMain(const QStringList &arguments)
{
    QCommandLineParser options;
    options.setApplicationDescription(QStringLiteral(
        "Sends each REQUEST to the recorder's set-up service, one after the other, and prints each\n"
        "answer as a JSON line: {\"record\": \"answer\", \"text\": ...} (or \"hex\" when the answer is\n"
        "not UTF-8), or a zvr3error. A request gets CR LF appended unless it ends with it."));
    options.addHelpOption();
    zvr3net::addSupervisionOptions(
        options, zvr3net::Supervision::Request,
        QStringLiteral("Connect again after failures, with a growing delay, and list the connection's state records "
                       "(zvr3stats). A request that the failed connection had not sent goes out on the next one; one "
                       "it had sent is not sent again (a SET must not be applied twice): its error is listed and the "
                       "exit code is 1. Only a refused login ends the run early."));
    options.addPositionalArgument(QStringLiteral("url"), QStringLiteral("The recorder: tcp://user:password@host[:port]"));
    options.addPositionalArgument(QStringLiteral("request"), QStringLiteral("Requests to send."), QStringLiteral("REQUEST..."));
    if (const int code = zvr3console::parseOptions(options, arguments); code >= 0)
        return code;
    const QString name = QStringLiteral("zvr3 setup");
    const QStringList positional = options.positionalArguments();
    if (positional.size() < 2)
        return zvr3console::usageError(QStringLiteral("give a recorder URL and at least one request"));
    QUrl url;
    if (!zvr3net::parseRecorderUrl(name, positional.first(), url))
        return 2;
    zvr3net::Supervision supervision;
    if (!zvr3net::supervisionOptions(name, options, zvr3net::Supervision::Request, supervision))
        return 2;

    zvr3setup setup;
    zvr3supervisor supervisor(&setup);
    supervision.apply(supervisor);
    zvr3net::Run run;
    const QStringList requests = positional.mid(1);
    // The run succeeds when every request has its answer.
    int answers = 0;
    const QVariant done = QStringLiteral("zvr3 setup: done");
    QObject::connect(&supervisor, &zvr3base::sigData, [&](const QVariant &value) {
        if (run.finished() || !supervision.listed(value))
            return;
        if (value == done) {
            run.finish(answers == requests.size() ? 0 : 1);
            return;
        }
        if (zvr3holds<QByteArray>(value)) {
            zvr3console::printLine(answerLine(value.toByteArray()));
            ++answers;
            return;
        }
        const bool error = zvr3console::printValue(value);
        if (supervision.reconnect) {
            if (supervision.fails(value))  // a refused login, or the supervisor gave up
                run.finish(1);
            return;
        }
        // An answer the recorder refused or garbled ends that request only; any other failure is
        // the connection's, and it drops the requests still queued.
        const zvr3error::Reason reason = error ? zvr3take<zvr3error>(value)->reason : zvr3error::None;
        if (error && reason != zvr3error::DeviceError && reason != zvr3error::ProtocolError)
            run.finish(1);
    });
    // Once the run listens, so that the first state record is listed too.
    QTimer::singleShot(0, &supervisor, [&] {
        supervisor.open(url);
        for (const QString &request : requests) {
            QByteArray bytes = request.toUtf8();
            if (!bytes.endsWith("\r\n"))
                bytes += "\r\n";
            supervisor.request(bytes);
        }
        supervisor.mark(done);
    });
    const int code = run.exec();
    supervisor.close();
    return code;
}
