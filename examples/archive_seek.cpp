// archive_seek: plays a recorder's archive from a point in the past, pauses, resumes, then seeks
// back to the start and counts the frames it sees on the way. Each step is a typed call of
// zvr3net_archive (open, play, setPaused, mark, close): the command it stands for goes into the
// node's queue.
//
//   archive_seek tcp://admin:admin@127.0.0.1:5049 SECONDS_AGO [RULE]
//
// RULE is the recorder's time zone rule, such as "UTC-3UTC-4,M3.5.0/2,M10.5.0/2" (default "UTC",
// the recorder simulator's).
//
// zvr3net_archive asks the recorder for the chunk that covers a time ("GET_TIME_..."), then for
// each next chunk by itself, and emits the parsed records, so no zvr3parser is needed behind it.
#include <QCoreApplication>
#include <QDateTime>
#include <QTimeZone>
#include <QTimer>
#include <QUrl>

#include <zvr3error.h>
#include <zvr3net_archive.h>
#include <zvr3records.h>
#include <zvr3tz.h>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: archive_seek URL SECONDS_AGO [RULE]\n");
        return 2;
    }
    const QUrl url(QString::fromLocal8Bit(argv[1]));
    // The recorder reads the time on its own clock: the wall-clock time of its zone. Its time zone
    // rule turns "some seconds ago" into that wall-clock time, whatever the zone this program runs
    // in; the date-time is made in UTC so that it reads exactly those digits, unconverted.
    const zvr3tz recorderZone(argc == 4 ? argv[3] : "UTC");
    const qint64 ago = QDateTime::currentSecsSinceEpoch() - QByteArray(argv[2]).toInt();
    const qint64 onRecorderClock = qint64(recorderZone.toLocal(static_cast<unsigned long>(ago)));
    const QDateTime from = QDateTime::fromSecsSinceEpoch(onRecorderClock, QTimeZone::utc());

    zvr3net_archive archive;
    int frames = 0;
    qint64 lastIndex = 0;
    QObject::connect(&archive, &zvr3base::sigData, [&](const QVariant &value) {
        // zvr3holds() and zvr3take() test the exact type: a whole frame is never taken for one of
        // the single records it was put together from.
        if (zvr3holds<zvr3parser_combined_DATA_T>(value)) {
            ++frames;  // a whole frame of any stream
        } else if (const auto index = zvr3take<IDX_T>(value)) {
            lastIndex = qint64(index->time);  // index records carry the recorder's time in seconds
        } else if (const auto error = zvr3take<zvr3error>(value)) {
            // The reason tells a refused login from a lost connection without reading the text.
            std::fprintf(stderr, "archive_seek: %s%s\n", qPrintable(error->text),
                         error->reason == zvr3error::AccessDenied ? " (check the user name and password)" : "");
            QCoreApplication::exit(1);
        } else if (value.typeId() == QMetaType::QString) {
            std::printf("%s (frames so far: %d, index time %lld)\n", qPrintable(value.toString()), frames,
                        static_cast<long long>(lastIndex));
        }
    });

    // Commands are queued and served in order: connect, start playing from a time.
    archive.open(url);
    archive.play(from);

    // After two seconds pause (after the chunk under way), a second later resume.
    QTimer::singleShot(2000, &app, [&] {
        archive.setPaused(true);
        // A marker comes back out of sigData when its turn in the queue comes.
        archive.mark(QStringLiteral("paused"));
    });
    QTimer::singleShot(3000, &app, [&] {
        archive.setPaused(false);
        archive.mark(QStringLiteral("resumed"));
    });
    // Seek: a new play() asks for the archive from another time between chunks.
    QTimer::singleShot(4000, &app, [&] {
        archive.play(from);
        archive.mark(QStringLiteral("back at the start"));
    });
    QTimer::singleShot(6000, &app, [] { QCoreApplication::exit(0); });

    const int code = QCoreApplication::exec();
    archive.close();
    std::printf("%d frames\n", frames);
    return code == 0 && frames > 0 ? 0 : 1;
}
