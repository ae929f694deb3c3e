#include <QtTest>

#include "zvr3logging_p.h"
#include "zvr3net_priv.h"
#include "zvr3parser.h"
#include "zvr3streamwriter.h"
#include "zvr3testutil.h"

namespace {
// The debug lines that reach the message handler, as "category: text".
QStringList lines;
QtMessageHandler previous = nullptr;

void capture(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtDebugMsg && context.category && QByteArray(context.category).startsWith("zvr3."))
        lines.append(QLatin1String(context.category) + QLatin1String(": ") + message);
    else
        previous(type, context, message);
}
}

class tst_zvr3logging : public QObject
{
    Q_OBJECT
private slots:
    void cleanup()
    {
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QString());
    }

    void debugOnlyWhereRulesSwitchItOn()
    {
        previous = qInstallMessageHandler(capture);
        for (const QLoggingCategory *c : {&lcZvr3Net(), &lcZvr3Parser(), &lcZvr3Decoder(), &lcZvr3Archive(),
                                           &lcZvr3Setup(), &lcZvr3Jpeg()}) {
            const bool zvr3 = QByteArray(c->categoryName()).startsWith("zvr3.");
            QVERIFY2(zvr3 && !c->isDebugEnabled() && c->isWarningEnabled(), c->categoryName());
        }
        HDR_T header;
        header.name = QStringLiteral("cam");
        const QByteArray stream = "junk" + zvr3stream::encodeHeader(header);
        zvr3parser quiet;
        zvr3test::feed(quiet, stream, 0);
        QCOMPARE(lines, QStringList());

        QLoggingCategory::setFilterRules(QStringLiteral("zvr3.parser.debug=true\nzvr3.net.debug=true"));
        QVERIFY(!lcZvr3Decoder().isDebugEnabled());
        zvr3parser parser;
        zvr3test::feed(parser, stream, 0);
        QCOMPARE(lines, QStringList({QStringLiteral("zvr3.parser: skipping 4 bytes that are no stream header"),
                                     QStringLiteral("zvr3.parser: stream header \"cam\" with 0 streams")}));
        // A connection tells where it goes, and that it gave up; never the password.
        lines.clear();
        zvr3net_priv connection;
        connection.open(QUrl(QStringLiteral("zvr3://user:secret@127.0.0.1:1/")), 3);
        connection.slotData("GET_SOMETHING\r\n");
        connection.close();
        QCOMPARE(lines, QStringList({QStringLiteral("zvr3.net: connecting to 127.0.0.1:1, service 3"),
                                     QStringLiteral("zvr3.net: request (service 3, queued): GET_SOMETHING"),
                                     QStringLiteral("zvr3.net: closed (service 3)")}));
    }
};

QTEST_GUILESS_MAIN(tst_zvr3logging)
#include "tst_zvr3logging.moc"
