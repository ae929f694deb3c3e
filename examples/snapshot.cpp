// snapshot: fetches one JPEG snapshot of each channel asked for and saves it as a PNG.
//
//   snapshot tcp://admin:admin@127.0.0.1:5049 CHANNEL... 
//
// zvr3jpeg serves its requests one after the other, each on a connection of its own, and emits
// exactly one QImage per request: the snapshot, or a placeholder whose "description" text says
// why there is none ("no signal", "disabled", "error").
#include <QCoreApplication>
#include <QImage>
#include <QUrl>
#include <QUrlQuery>

#include <zvr3error.h>
#include <zvr3jpeg.h>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: snapshot URL CHANNEL...\n");
        return 2;
    }
    zvr3jpeg jpeg;
    int left = argc - 2;
    int shot = 0;
    QObject::connect(&jpeg, &zvr3base::sigData, [&](const QVariant &value) {
        if (const auto error = zvr3take<zvr3error>(value)) {
            std::fprintf(stderr, "snapshot: %s\n", qPrintable(error->text));
            return;  // the "error" placeholder follows
        }
        const auto taken = zvr3take<QImage>(value);
        if (!taken)
            return;
        const QImage image = *taken;
        const QString name = QStringLiteral("snapshot-%1.png").arg(shot++);
        image.save(name);
        std::printf("%s: %dx%d, %s\n", qPrintable(name), image.width(), image.height(),
                    qPrintable(image.text(QStringLiteral("description"))));
        if (--left == 0)
            QCoreApplication::exit(0);
    });
    for (int i = 2; i < argc; ++i) {
        // The query items pick the picture: stream (the channel), width, height, quality.
        QUrl url(QString::fromLocal8Bit(argv[1]));
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("stream"), QString::fromLocal8Bit(argv[i]));
        query.addQueryItem(QStringLiteral("width"), QStringLiteral("640"));
        query.addQueryItem(QStringLiteral("height"), QStringLiteral("360"));
        url.setQuery(query);
        jpeg.fetch(url);
    }
    return QCoreApplication::exec();
}
