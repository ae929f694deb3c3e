// zvr3 setup: sends set-up requests to a recorder and prints its answers.
#include <QCommandLineParser>
#include <QStringDecoder>

#include <cstdio>

#include "commands.h"
#include "console.h"
#include "netrun.h"
#include "zvr3error.h"
#include "zvr3jsonl.h"
#include "zvr3setup.h"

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
    options.addPositionalArgument(QStringLiteral("url"), QStringLiteral("The recorder: tcp://user:password@host[:port]"));
    options.addPositionalArgument(QStringLiteral("request"), QStringLiteral("Requests to send."), QStringLiteral("REQUEST..."));
    if (const int code = zvr3console::parseOptions(options, arguments); code >= 0)
        return code;
    const QStringList positional = options.positionalArguments();
    if (positional.size() < 2)
        return zvr3console::usageError(QStringLiteral("give a recorder URL and at least one request"));
    QUrl url;
    if (!zvr3net::parseRecorderUrl(QStringLiteral("zvr3 setup"), positional.first(), url))
        return 2;

    zvr3setup setup;
    zvr3net::Run run;
    int exitCode = 0;
    const QVariant done = QStringLiteral("zvr3 setup: done");
    QObject::connect(&setup, &zvr3base::sigData, [&](const QVariant &value) {
        if (run.finished())
            return;
        if (value == done) {
            run.finish(exitCode);
            return;
        }
        if (zvr3holds<QByteArray>(value)) {
            zvr3console::printLine(answerLine(value.toByteArray()));
            return;
        }
        if (zvr3console::printValue(value)) {
            exitCode = 1;
            // An answer the recorder refused or garbled ends that request only; any other failure
            // is the connection's, and it drops the requests still queued.
            const zvr3error::Reason reason = zvr3take<zvr3error>(value)->reason;
            if (reason != zvr3error::DeviceError && reason != zvr3error::ProtocolError)
                run.finish(1);
        }
    });
    setup.open(url);
    for (const QString &request : positional.mid(1)) {
        QByteArray bytes = request.toUtf8();
        if (!bytes.endsWith("\r\n"))
            bytes += "\r\n";
        setup.request(bytes);
    }
    setup.close();
    setup.mark(done);
    return run.exec();
}
