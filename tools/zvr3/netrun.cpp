#include "netrun.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

#include "zvr3base.h"
#include "zvr3error.h"
#include "zvr3jsonl.h"

namespace zvr3net {

bool recorderUrl(const QString &command, const QCommandLineParser &options, QUrl &url)
{
    if (options.positionalArguments().size() != 1) {
        std::fprintf(stderr, "%s: give one recorder URL, such as tcp://user:password@host:5049\n", qPrintable(command));
        return false;
    }
    return parseRecorderUrl(command, options.positionalArguments().constFirst(), url);
}

bool parseRecorderUrl(const QString &command, const QString &text, QUrl &url)
{
    url = QUrl(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) {
        std::fprintf(stderr, "%s: '%s' is not a recorder URL (tcp://user:password@host:port)\n", qPrintable(command),
                     qPrintable(text));
        return false;
    }
    return true;
}

bool channelList(const QString &text, QByteArray &list)
{
    list.clear();
    const QStringList items = text.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &item : items) {
        bool ok = false;
        const uint channel = item.trimmed().toUInt(&ok);
        if (!ok || channel > 255)
            return false;
        list.append(char(channel));
    }
    return true;
}

int durationMs(const QCommandLineParser &options)
{
    if (!options.isSet(QStringLiteral("duration")))
        return -1;
    bool ok = false;
    const double seconds = options.value(QStringLiteral("duration")).toDouble(&ok);
    if (!ok || seconds < 0 || seconds > 86400 * 365)
        return -2;
    return int(seconds * 1000);
}

int run(const QList<zvr3base *> &nodes, int durationMs, const std::function<bool(const QVariant &)> &done)
{
    int code = 0;
    bool finished = false;
    auto finish = [&](int exitCode) {
        if (finished)
            return;
        finished = true;
        code = exitCode;
        QCoreApplication::exit(exitCode);
    };
    auto print = [&](const QVariant &value) {
        if (finished)
            return;
        if (value.typeId() != QMetaType::QString && value.typeId() != QMetaType::QByteArray) {
            const QByteArray line = zvr3jsonl::line(value) + '\n';
            std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
        }
        if (value.metaType() == QMetaType::fromType<zvr3error>())
            finish(1);
        else if (done && done(value))
            finish(0);
    };
    QObject guard;  // the connections go with the run
    for (zvr3base *node : nodes)
        QObject::connect(node, &zvr3base::sigData, &guard, print);
    if (durationMs >= 0)
        QTimer::singleShot(durationMs, &guard, [&] { finish(0); });
    QCoreApplication::exec();
    std::fflush(stdout);
    return code;
}

} // namespace zvr3net
