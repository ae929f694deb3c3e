// zvr3-view: watch a recorder live, play back its archive with its events, take snapshots, record
// a channel, and talk to its set-up service, all in one window.
//
//   zvr3-view [tcp://user:password@host[:port]] [--grid N] [--tab live|archive|setup] [--rule RULE]
//             [--screenshot FILE --after SECONDS]
#include <QApplication>
#include <QCommandLineParser>
#include <QSettings>
#include <QTabWidget>
#include <QTimer>

#include <cstdio>

#include "archiveview.h"
#include "liveview.h"
#include "mainwindow.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("zvr3lib"));
    QCoreApplication::setApplicationName(QStringLiteral("zvr3-view"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Watches a recorder: a live grid, the archive with its events on a timeline, snapshots, recording,\n"
        "sound and a set-up console. Without an address a dialog asks for one."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("recorder"), QStringLiteral("tcp://user:password@host[:port]"), QStringLiteral("[recorder]"));
    const QCommandLineOption gridOption(QStringLiteral("grid"), QStringLiteral("Tiles of the live grid: 1, 4, 9 or 16 (default 4)."), QStringLiteral("n"), QStringLiteral("4"));
    const QCommandLineOption tabOption(QStringLiteral("tab"), QStringLiteral("The tab shown first: live, archive or setup."), QStringLiteral("name"), QStringLiteral("live"));
    const QCommandLineOption ruleOption(QStringLiteral("rule"), QStringLiteral("The recorder's time-zone rule, such as UTC-3UTC-4,M3.5.0/2,M10.5.0/2 (default: it keeps UTC)."), QStringLiteral("rule"));
    const QCommandLineOption screenshotOption(QStringLiteral("screenshot"), QStringLiteral("Save a picture of the window to FILE and exit."), QStringLiteral("file"));
    const QCommandLineOption afterOption(QStringLiteral("after"), QStringLiteral("Seconds before the screenshot (default 5)."), QStringLiteral("seconds"), QStringLiteral("5"));
    const QCommandLineOption sizeOption(QStringLiteral("size"), QStringLiteral("Window size (default 1100x720)."), QStringLiteral("WxH"));
    parser.addOptions({gridOption, tabOption, ruleOption, screenshotOption, afterOption, sizeOption});
    parser.process(app);

    bool ok = false;
    const int grid = parser.value(gridOption).toInt(&ok);
    if (!ok || (grid != 1 && grid != 4 && grid != 9 && grid != 16)) {
        std::fprintf(stderr, "zvr3-view: --grid takes 1, 4, 9 or 16\n");
        return 2;
    }
    const double after = parser.value(afterOption).toDouble(&ok);
    if (!ok || after < 0) {
        std::fprintf(stderr, "zvr3-view: --after takes a number of seconds\n");
        return 2;
    }
    const QString tab = parser.value(tabOption);
    if (tab != QLatin1String("live") && tab != QLatin1String("archive") && tab != QLatin1String("setup")) {
        std::fprintf(stderr, "zvr3-view: --tab takes live, archive or setup\n");
        return 2;
    }
    if (parser.positionalArguments().size() > 1) {
        std::fprintf(stderr, "zvr3-view: one recorder address at most\n");
        return 2;
    }

    QSettings settings;
    zvr3view::MainWindow window(&settings);
    if (parser.isSet(ruleOption))
        window.setTimeZoneRule(parser.value(ruleOption));
    window.live()->setGridSize(grid);
    if (parser.isSet(sizeOption)) {
        const QStringList wh = parser.value(sizeOption).split(QLatin1Char('x'));
        if (wh.size() == 2 && wh[0].toInt() > 0 && wh[1].toInt() > 0)
            window.resize(wh[0].toInt(), wh[1].toInt());
    }
    window.show();
    if (tab == QLatin1String("archive"))
        window.tabs()->setCurrentWidget(window.archive());
    else if (tab == QLatin1String("setup"))
        window.tabs()->setCurrentIndex(2);

    if (!parser.positionalArguments().isEmpty()) {
        if (!window.openRecorder(QUrl(parser.positionalArguments().constFirst()))) {
            std::fprintf(stderr, "zvr3-view: '%s' is no recorder address (tcp://user:password@host[:port])\n",
                         qPrintable(parser.positionalArguments().constFirst()));
            return 2;
        }
    } else if (!parser.isSet(screenshotOption)) {
        QTimer::singleShot(0, &window, &zvr3view::MainWindow::askForRecorder);
    }

    if (parser.isSet(screenshotOption)) {
        const QString file = parser.value(screenshotOption);
        QTimer::singleShot(int(after * 1000), &window, [&window, file] {
            const bool saved = window.grab().save(file);
            if (!saved)
                std::fprintf(stderr, "zvr3-view: can't write %s\n", qPrintable(file));
            QCoreApplication::exit(saved ? 0 : 1);
        });
    }
    return app.exec();
}
