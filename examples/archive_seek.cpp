// archive_seek: plays a recorder's archive from a point in the past, pauses, resumes, then seeks
// back to the start and counts the frames it sees on the way.
//
//   archive_seek tcp://admin:admin@127.0.0.1:5049 SECONDS_AGO
//
// zvr3net_archive asks the recorder for the chunk that covers a time ("GET_TIME_..."), then for
// each next chunk by itself, and emits the parsed records, so no zvr3parser is needed behind it.
#include <QCoreApplication>
#include <QDateTime>
#include <QTimer>
#include <QUrl>

#include <zvr3command.h>
#include <zvr3error.h>
#include <zvr3net_archive.h>
#include <zvr3records.h>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: archive_seek URL SECONDS_AGO\n");
        return 2;
    }
    const QUrl url(QString::fromLocal8Bit(argv[1]));
    // The recorder's clock is its local time: ask in local time.
    const QDateTime from = QDateTime::currentDateTime().addSecs(-QByteArray(argv[2]).toInt());

    zvr3net_archive archive;
    int frames = 0;
    qint64 lastIndex = 0;
    QObject::connect(&archive, &zvr3base::sigData, [&](const QVariant &value) {
        if (value.canConvert<zvr3parser_combined_DATA_T>()) {
            ++frames;  // a whole frame of any stream
        } else if (value.canConvert<IDX_T>()) {
            lastIndex = value.value<IDX_T>().time;  // index records carry the time in seconds
        } else if (value.canConvert<zvr3error>()) {
            std::fprintf(stderr, "archive_seek: %s\n", qPrintable(value.value<zvr3error>().text));
            QCoreApplication::exit(1);
        } else if (value.typeId() == QMetaType::QString) {
            std::printf("%s (frames so far: %d, index time %lld)\n", qPrintable(value.toString()), frames,
                        static_cast<long long>(lastIndex));
        }
    });

    // Commands are queued and served in order: connect, start playing from a time.
    archive.slotData(QVariant::fromValue(zvr3command(2, url)));
    archive.slotData(QVariant::fromValue(zvr3command(4, from)));

    // After two seconds pause (code 5, true: after the chunk under way), a second later resume.
    QTimer::singleShot(2000, &app, [&] {
        archive.slotData(QVariant::fromValue(zvr3command(5, true)));
        // A marker (code 1) comes back out of sigData when its turn in the queue comes.
        archive.slotData(QVariant::fromValue(zvr3command(1, QStringLiteral("paused"))));
    });
    QTimer::singleShot(3000, &app, [&] {
        archive.slotData(QVariant::fromValue(zvr3command(5, false)));
        archive.slotData(QVariant::fromValue(zvr3command(1, QStringLiteral("resumed"))));
    });
    // Seek: a new code 4 asks for the archive from another time between chunks.
    QTimer::singleShot(4000, &app, [&] {
        archive.slotData(QVariant::fromValue(zvr3command(4, from)));
        archive.slotData(QVariant::fromValue(zvr3command(1, QStringLiteral("back at the start"))));
    });
    QTimer::singleShot(6000, &app, [] { QCoreApplication::exit(0); });

    const int code = QCoreApplication::exec();
    archive.slotData(QVariant::fromValue(zvr3command(3)));
    std::printf("%d frames\n", frames);
    return code == 0 && frames > 0 ? 0 : 1;
}
