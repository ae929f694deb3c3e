// zvr3 snapshot: fetches one JPEG snapshot of a channel and writes it as an image file.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QImage>

#include <cstdio>

#include "commands.h"
#include "netrun.h"
#include "zvr3command.h"
#include "zvr3error.h"
#include "zvr3jpeg.h"
#include "zvr3jsonl.h"

int snapshotMain(const QStringList &arguments)
{
    QCommandLineParser options;
    options.setApplicationDescription(QStringLiteral(
        "Fetches one snapshot and writes it to FILE (PNG unless the name says otherwise). Prints the\n"
        "picture's description as a JSON line: \"ok\", or \"no signal\", \"disabled\" or \"error\" for a\n"
        "placeholder. The URL's query items pick the picture: stream, width, height, quality."));
    options.addHelpOption();
    options.addOption({QStringLiteral("out"), QStringLiteral("Where to write the picture."), QStringLiteral("FILE")});
    options.addPositionalArgument(QStringLiteral("url"),
                                  QStringLiteral("tcp://user:password@host[:port][?stream=N&width=W&height=H&quality=Q]"));
    if (!options.parse(arguments)) {
        std::fprintf(stderr, "zvr3 snapshot: %s\n", qPrintable(options.errorText()));
        return 2;
    }
    if (options.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(options.helpText()), stdout);
        return 0;
    }
    if (options.positionalArguments().size() != 1 || !options.isSet(QStringLiteral("out"))) {
        std::fprintf(stderr, "zvr3 snapshot: give a recorder URL and --out FILE\n");
        return 2;
    }
    QUrl url;
    if (!zvr3net::parseRecorderUrl(QStringLiteral("zvr3 snapshot"), options.positionalArguments().first(), url))
        return 2;
    const QString out = options.value(QStringLiteral("out"));

    zvr3jpeg jpeg;
    int exitCode = 0;
    QObject::connect(&jpeg, &zvr3base::sigData, [&](const QVariant &value) {
        if (value.metaType() == QMetaType::fromType<zvr3error>()) {
            const QByteArray line = zvr3jsonl::line(value) + '\n';
            std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
            exitCode = 1;
            return;
        }
        if (value.metaType() != QMetaType::fromType<QImage>())
            return;
        const QImage image = value.value<QImage>();
        const QString description = image.text(QStringLiteral("description"));
        if (!image.save(out)) {
            std::fprintf(stderr, "zvr3 snapshot: can't write '%s'\n", qPrintable(out));
            exitCode = 1;
        }
        const QByteArray line = "{\"record\": \"QImage\", \"description\": " + zvr3jsonl::quoted(description)
            + ", \"width\": " + QByteArray::number(image.width()) + ", \"height\": " + QByteArray::number(image.height())
            + ", \"file\": " + zvr3jsonl::quoted(out) + "}\n";
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
        std::fflush(stdout);
        QCoreApplication::exit(exitCode);
    });
    jpeg.slotData(QVariant::fromValue(zvr3command(2, url)));
    return QCoreApplication::exec();
}
