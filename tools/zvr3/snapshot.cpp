// zvr3 snapshot: fetches one JPEG snapshot of a channel and writes it as an image file.
#include <QCommandLineParser>
#include <QImage>

#include <cstdio>

#include "commands.h"
#include "console.h"
#include "netrun.h"
#include "zvr3error.h"
#include "zvr3jpeg.h"
#include "zvr3jsonl.h"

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
    options.addPositionalArgument(QStringLiteral("url"),
                                  QStringLiteral("tcp://user:password@host[:port][?stream=N&width=W&height=H&quality=Q]"));
    if (const int code = zvr3console::parseOptions(options, arguments); code >= 0)
        return code;
    if (options.positionalArguments().size() != 1 || !options.isSet(QStringLiteral("out")))
        return zvr3console::usageError(QStringLiteral("give a recorder URL and --out FILE"));
    QUrl url;
    if (!zvr3net::parseRecorderUrl(QStringLiteral("zvr3 snapshot"), options.positionalArguments().first(), url))
        return 2;
    const QString out = options.value(QStringLiteral("out"));

    zvr3jpeg jpeg;
    zvr3net::Run run;
    int exitCode = 0;
    QObject::connect(&jpeg, &zvr3base::sigData, [&](const QVariant &value) {
        if (run.finished())
            return;
        if (zvr3holds<zvr3error>(value)) {
            // The "error" placeholder follows.
            zvr3console::printValue(value);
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
    jpeg.fetch(url);
    return run.exec();
}
