#ifndef ZVR3_NETRUN_H
#define ZVR3_NETRUN_H

#include <QByteArray>
#include <QCommandLineParser>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <functional>

class zvr3base;

// What the network subcommands share: reading the recorder URL and the channel list, printing
// emitted values as JSON Lines, and running the event loop until the node reports a failure,
// the command decides it is done, or the time given with --duration has passed.
namespace zvr3net {

// The positional URL argument: tcp://user:password@host[:port][?query]. Returns false (after
// printing why) when it is missing or has no host.
bool recorderUrl(const QString &command, const QCommandLineParser &options, QUrl &url);
// The same for a URL given in text.
bool parseRecorderUrl(const QString &command, const QString &text, QUrl &url);
// "0,3,10" as a byte per channel; false when an item is not a number from 0 to 255.
bool channelList(const QString &text, QByteArray &list);
// --duration in seconds: -1 when not given, -2 when not a number.
int durationMs(const QCommandLineParser &options);

// Prints every value the nodes emit as one JSON line, except raw bytes and QString markers; a
// zvr3error ends the run with exit code 1, done(value) may end it with 0. Returns the exit code.
int run(const QList<zvr3base *> &nodes, int durationMs, const std::function<bool(const QVariant &)> &done = {});

} // namespace zvr3net

#endif // ZVR3_NETRUN_H
