// zvr3 snapshot: fetches one JPEG snapshot of a channel and writes it as an image file.
#include <QCommandLineParser>
#include <QImage>
#include <QTimer>

#include <cstdio>

#include "commands.h"
#include "console.h"
#include "netoptions.h"
#include "netrun.h"
#include "zvr3error.h"
#include "zvr3jpeg.h"
#include "zvr3jsonl.h"
#include "zvr3stats.h"
#include "zvr3supervisor.h"

int snapshotMain(const QStringList &arguments)
{
    QCommandLineParser options;
    options.setApplicationDescription(QStringLiteral(
        "Fetches one snapshot and writes it to FILE (PNG unless the name says otherwise). Prints the\n"
        "picture's description as a JSON line: \"ok\", or \"no signal\", \"disabled\" or \"error\" for a\n"
        "placeholder. The \"error\" placeholder (no picture came) is written too, but the exit code is 1.\n"
        "The URL's query items pick the picture: stream, width, height, quality."));
    options.addHelpOption();
    options.addOption({QStringLiteral("out"), QStringLiteral("Where to write the picture."), QStringLiteral("FILE")});
    zvr3net::addSupervisionOptions(
        options, zvr3net::Supervision::Request,
        QStringLiteral("Fetch again after a failed connection, with a growing delay, and list the connection's state "
                       "records (zvr3stats). Errors are listed; the \"error\" placeholder comes only when the login is "
                       "refused or the recorder's answer is no picture."));
    options.addPositionalArgument(QStringLiteral("url"),
                                  QStringLiteral("tcp://user:password@host[:port][?stream=N&width=W&height=H&quality=Q]"));
    if (const int code = zvr3console::parseOptions(options, arguments); code >= 0)
        return code;
    const QString name = QStringLiteral("zvr3 snapshot");
    if (options.positionalArguments().size() != 1 || !options.isSet(QStringLiteral("out")))
        return zvr3console::usageError(QStringLiteral("give a recorder URL and --out FILE"));
    QUrl url;
    if (!zvr3net::parseRecorderUrl(name, options.positionalArguments().first(), url))
        return 2;
    zvr3net::Supervision supervision;
    if (!zvr3net::supervisionOptions(name, options, zvr3net::Supervision::Request, supervision))
        return 2;
    const QString out = options.value(QStringLiteral("out"));

    zvr3jpeg jpeg;
    zvr3supervisor supervisor(&jpeg);
    supervision.apply(supervisor);
    zvr3net::Run run;
    int exitCode = 0;
    QObject::connect(&supervisor, &zvr3base::sigData, [&](const QVariant &value) {
        if (run.finished() || !supervision.listed(value))
            return;
        if (zvr3holds<zvr3stats>(value) || zvr3holds<zvr3error>(value)) {
            // After a failure the "error" placeholder follows, also when the supervisor gives up;
            // with --reconnect only then.
            zvr3console::printValue(value);
            if (!supervision.reconnect && zvr3holds<zvr3error>(value))
                exitCode = 1;
            return;
        }
        const auto taken = zvr3take<QImage>(value);
        if (!taken)
            return;
        const QImage image = *taken;
        const QString description = image.text(QStringLiteral("description"));
        // The line tells where the picture is: none when it could not be written.
        if (!image.save(out)) {
            zvr3console::error(QStringLiteral("can't write '%1'").arg(out));
            run.finish(1);
            return;
        }
        zvr3console::printLine("{\"record\": \"QImage\", \"description\": " + zvr3jsonl::quoted(description)
                               + ", \"width\": " + QByteArray::number(image.width()) + ", \"height\": "
                               + QByteArray::number(image.height()) + ", \"file\": " + zvr3jsonl::quoted(out) + '}');
        // "no signal" and "disabled" are the recorder's answers about the channel; "error" stands
        // in for a picture that did not come.
        if (description == QLatin1String("error") && exitCode == 0) {
            zvr3console::error(QStringLiteral("no picture came (the recorder answered with an error status or with "
                                              "bytes that are no JPEG image); '%1' holds the \"error\" placeholder")
                                   .arg(out));
            exitCode = 1;
        }
        run.finish(exitCode);
    });
    // Once the run listens, so that the first state record is listed too.
    QTimer::singleShot(0, &supervisor, [&] { supervisor.fetch(url); });
    return run.exec();
}
