#ifndef ZVR3_NETRUN_H
#define ZVR3_NETRUN_H

#include <QByteArray>
#include <QCommandLineParser>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <functional>

class zvr3base;
class zvr3supervisor;
class QObject;

// What the network subcommands share: reading the recorder URL and the channel list, printing
// emitted values as JSON Lines, and running the event loop until the node reports a failure,
// the command decides it is done, or the time given with --duration has passed.
namespace zvr3net {

// The positional URL argument: tcp://user:password@host[:port][?query]. Returns false (after
// printing why) when it is missing or has no host.
bool recorderUrl(const QString &command, const QCommandLineParser &options, QUrl &url);
// The same for a URL given in text.
bool parseRecorderUrl(const QString &command, const QString &text, QUrl &url);
// "0,3,10" as a list of channels; false when an item is not a number from 0 to 255.
bool channelList(const QString &text, QList<int> &list);
// --duration in seconds: -1 when not given, -2 when not a number.
int durationMs(const QCommandLineParser &options);

// The event loop of one command. It ends with finish(), when durationMs (unless negative) has
// passed, with exit code 0, or when a stop signal comes, with 128 + its number. Only the first end
// counts: the command ignores what its nodes emit once finished() is true.
class Run
{
public:
    explicit Run(int durationMs = -1);
    ~Run();
    Run(const Run &) = delete;
    Run &operator=(const Run &) = delete;

    void finish(int exitCode);
    bool finished() const { return m_finished; }
    // Runs the event loop until the end; returns the exit code.
    int exec();

private:
    QObject *m_guard;  // the timer and the signal's connection go with the run
    bool m_finished = false;
    bool m_looping = false;
    int m_exitCode = 0;
};

// Prints every value the nodes emit as one JSON line, except raw bytes and QString markers, and
// hands each to take() (the decoders and the saver of --out and --record). A zvr3error ends the
// run with exit code 1, done(value) may end it with 0. Nothing is printed or taken after the end,
// so that the files hold what the listing shows. With fails given, the values for which it says
// true end the run with exit code 1 instead of every zvr3error. Returns the exit code.
// With listed given, the values for which it says false are neither printed nor taken.
int run(const QList<zvr3base *> &nodes, int durationMs, const std::function<bool(const QVariant &)> &done = {},
        const std::function<void(const QVariant &)> &take = {}, const std::function<bool(const QVariant &)> &fails = {},
        const std::function<bool(const QVariant &)> &listed = {});

// How a network command keeps its source going: every one runs the source behind a
// zvr3supervisor, which gives a silent recorder up (live, archive) or bounds an answer's time
// (event list, snapshot, set-up), and with --reconnect tries again after failures.
struct Supervision
{
    enum Service { Stream, Request };
    Service service = Stream;
    bool reconnect = false;  // --reconnect: attempts without end; without it, one
    int idleMs = -1;         // --idle: the silence (Stream) or the answer's time (Request) allowed; -1: default
    bool listStats = false;  // --reconnect or --stats: the zvr3stats records are listed
    int statsMs = 0;         // --stats: also this often
    int maxDelayMs = -1;     // --max-delay: the longest wait between attempts; -1: the supervisor's

    // Sets the supervisor up as the options ask.
    void apply(zvr3supervisor &supervisor) const;
    // Whether the value is listed: a zvr3stats record only when asked for.
    bool listed(const QVariant &value) const;
    // Whether the value ends the run as failed: with --reconnect a refused login or the state
    // Failed (the other errors are listed, the run goes on), without it every zvr3error.
    bool fails(const QVariant &value) const;
};

// run() for a command whose source a supervisor keeps going.
int run(zvr3supervisor &supervisor, const Supervision &supervision, int durationMs,
        const std::function<bool(const QVariant &)> &done = {}, const std::function<void(const QVariant &)> &take = {});

} // namespace zvr3net

#endif // ZVR3_NETRUN_H
