// live_view: shows a live channel of a recorder in a window, and keeps showing it through outages.
//
//   live_view tcp://admin:admin@127.0.0.1:5049 [CHANNEL]
//
// zvr3player makes the whole chain (the connection behind a supervisor, a decoder per stream)
// and hands out decoded pictures; the window title shows the connection's state.
#include <QApplication>
#include <QLabel>
#include <QMetaEnum>
#include <QPixmap>
#include <QUrl>

#include <zvr3player.h>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: live_view URL [CHANNEL]\n");
        return 2;
    }
    const int channel = argc == 3 ? QByteArray(argv[2]).toInt() : 0;

    QLabel view(QStringLiteral("connecting..."));
    view.setAlignment(Qt::AlignCenter);
    view.resize(640, 360);
    view.show();

    zvr3player player;
    QObject::connect(&player, &zvr3player::picture, &view, [&](int, const QImage &image, const QDateTime &time) {
        view.setPixmap(QPixmap::fromImage(image).scaled(view.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
        view.setToolTip(time.toString(Qt::ISODateWithMs));  // the picture's recorded time, UTC
    });
    QObject::connect(&player, &zvr3player::stateChanged, &view, [&](zvr3stats::State state) {
        const char *name = QMetaEnum::fromType<zvr3stats::State>().valueToKey(state);
        view.setWindowTitle(QStringLiteral("channel %1: %2").arg(channel).arg(QLatin1String(name)));
    });
    QObject::connect(&player, &zvr3player::errorOccurred, [](const zvr3error &error) {
        std::fprintf(stderr, "%s\n", qPrintable(error.text));  // the player reconnects by itself
    });
    player.openLive(QUrl(QString::fromLocal8Bit(argv[1])), {channel});
    return app.exec();
}
