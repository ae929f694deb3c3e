// live_to_png: watches one live channel of a recorder for a few seconds and saves every decoded
// picture as a PNG file.
//
//   live_to_png tcp://admin:admin@127.0.0.1:5049 CHANNEL SECONDS DIR
//
// The chain: zvr3online (the live connection) -> zvr3parser (records and whole frames)
// -> zvr3decoder (pictures of one stream). Video stream numbers are channel numbers.
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QTimer>
#include <QUrl>

#include <zvr3decoder.h>
#include <zvr3error.h>
#include <zvr3item.h>
#include <zvr3online.h>
#include <zvr3parser.h>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: live_to_png URL CHANNEL SECONDS DIR\n");
        return 2;
    }
    const QUrl url(QString::fromLocal8Bit(argv[1]));
    const int channel = QByteArray(argv[2]).toInt();
    const int seconds = QByteArray(argv[3]).toInt();
    const QDir dir(QString::fromLocal8Bit(argv[4]));
    QDir().mkpath(dir.path());

    zvr3online live;
    zvr3parser parser;
    zvr3decoder decoder(channel);
    // Nodes are chained signal to slot; values travel as QVariant.
    QObject::connect(&live, &zvr3base::sigData, &parser, &zvr3base::slotData);
    QObject::connect(&parser, &zvr3base::sigData, &decoder, &zvr3base::slotData);

    int pictures = 0;
    // The decoder emits a zvr3item per decoded frame; for video its value is a QImage.
    QObject::connect(&decoder, &zvr3base::sigData, [&](const QVariant &value) {
        const auto item = zvr3take<zvr3item>(value);
        if (!item)
            return;
        if (const auto picture = zvr3take<QImage>(item->value))
            picture->save(dir.filePath(QStringLiteral("frame-%1.png").arg(++pictures, 5, 10, QLatin1Char('0'))));
    });
    // Failures (refused login, lost connection) come out of the source as a zvr3error.
    QObject::connect(&live, &zvr3base::sigData, [](const QVariant &value) {
        if (const auto error = zvr3take<zvr3error>(value)) {
            std::fprintf(stderr, "live_to_png: %s\n", qPrintable(error->text));
            QCoreApplication::exit(1);
        }
    });

    // open() connects and logs in; the recorder then sends channels 0 to 3. hideChannels() drops
    // those we do not want ("UNSTRIP_xx"), showChannels() adds ours ("STRIP_xx").
    live.open(url);
    QList<int> others;
    for (int c = 0; c < 4; ++c) {
        if (c != channel)
            others.append(c);
    }
    live.hideChannels(others);
    live.showChannels({channel});

    QTimer::singleShot(seconds * 1000, &app, [] { QCoreApplication::exit(0); });
    const int code = QCoreApplication::exec();
    live.close();
    std::printf("%d pictures in %s\n", pictures, qPrintable(dir.path()));
    return code == 0 && pictures > 0 ? 0 : 1;
}
