#include "netrun.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

#include "console.h"
#include "stop.h"
#include "zvr3base.h"
#include "zvr3error.h"
#include "zvr3stats.h"
#include "zvr3supervisor.h"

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

bool channelList(const QString &text, QList<int> &list)
{
    list.clear();
    const QStringList items = text.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &item : items) {
        bool ok = false;
        const uint channel = item.trimmed().toUInt(&ok);
        if (!ok || channel > 255)
            return false;
        list.append(int(channel));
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

Run::Run(int durationMs) : m_guard(new QObject)
{
    if (durationMs >= 0)
        QTimer::singleShot(durationMs, Qt::PreciseTimer, m_guard, [this] { finish(0); });
    zvr3stop::onSignal(m_guard, [this] { finish(zvr3stop::exitCode()); });
}

Run::~Run()
{
    delete m_guard;
}

void Run::finish(int exitCode)
{
    if (m_finished)
        return;
    m_finished = true;
    m_exitCode = exitCode;
    // Only a running loop is told: an exit asked for outside one would make the event loops that
    // follow (the decoders' drain, the connections' last writes) return at once.
    if (m_looping)
        QCoreApplication::exit(exitCode);
}

int Run::exec()
{
    // A signal that came before the loop: its byte in the pipe may have been read by an earlier
    // turn of the event loop already.
    if (zvr3stop::signal())
        finish(zvr3stop::exitCode());
    if (!m_finished) {
        m_looping = true;
        QCoreApplication::exec();
        m_looping = false;
    }
    return m_exitCode;
}

int run(const QList<zvr3base *> &nodes, int durationMs, const std::function<bool(const QVariant &)> &done,
        const std::function<void(const QVariant &)> &take, const std::function<bool(const QVariant &)> &fails,
        const std::function<bool(const QVariant &)> &listed)
{
    Run run(durationMs);
    auto print = [&](const QVariant &value) {
        if (run.finished() || (listed && !listed(value)))
            return;
        if (take)
            take(value);
        if (value.typeId() != QMetaType::QString && value.typeId() != QMetaType::QByteArray) {
            if (zvr3console::printValue(value) && !fails)
                run.finish(1);
            else if (fails && fails(value))
                run.finish(1);
        }
        if (done && !run.finished() && done(value))
            run.finish(0);
    };
    QObject guard;  // the connections go with the run
    for (zvr3base *node : nodes)
        QObject::connect(node, &zvr3base::sigData, &guard, print);
    return run.exec();
}

void Supervision::apply(zvr3supervisor &supervisor) const
{
    // Without --reconnect the first failure is the last: the supervisor only watches.
    supervisor.setMaxAttempts(reconnect ? 0 : 1);
    if (maxDelayMs >= 0)
        supervisor.setMaxDelay(maxDelayMs);
    if (idleMs >= 0) {
        if (service == Stream)
            supervisor.setIdleTimeout(idleMs);
        else
            supervisor.setRequestTimeout(idleMs);
    }
    supervisor.setStatsInterval(statsMs);
}

bool Supervision::listed(const QVariant &value) const
{
    return listStats || !zvr3holds<zvr3stats>(value);
}

bool Supervision::fails(const QVariant &value) const
{
    const auto error = zvr3take<zvr3error>(value);
    if (!reconnect)
        return bool(error);
    // A refused login is the end even before the supervisor says so: trying again could lock the
    // account (a set-up source's supervisor sees the line close before the refusal, and tries again).
    if (error)
        return error->reason == zvr3error::AccessDenied;
    const auto stats = zvr3take<zvr3stats>(value);
    return stats && stats->state == zvr3stats::Failed;
}

int run(zvr3supervisor &supervisor, const Supervision &supervision, int durationMs,
        const std::function<bool(const QVariant &)> &done, const std::function<void(const QVariant &)> &take)
{
    return run({&supervisor}, durationMs, done, take,
               [&supervision](const QVariant &value) { return supervision.fails(value); },
               [&supervision](const QVariant &value) { return supervision.listed(value); });
}

} // namespace zvr3net
