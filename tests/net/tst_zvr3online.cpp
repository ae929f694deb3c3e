#include "nettest.h"
#include "zvr3online.h"

class tst_zvr3online : public QObject
{
    Q_OBJECT
private slots:
    void channels_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QByteArray>("wire");
        QTest::newRow("hide 10 and 31") << "6:0a1f" << QByteArray("UNSTRIP_0A\r\nUNSTRIP_1F\r\n");
        QTest::newRow("show 0 and 255") << "7:00ff" << QByteArray("STRIP_00\r\nSTRIP_FF\r\n");
        QTest::newRow("empty list") << "7:" << QByteArray();
        QTest::newRow("other codes") << "4:2010-03-05T00:00:00 5:1 8:x 1:m" << QByteArray();
    }
    void channels()
    {
        // The open asks for the first four channels; requests given before the login follow them.
        QFETCH(QString, script);
        QFETCH(QByteArray, wire);
        Rig<zvr3online> r;
        r.play(QStringLiteral("2:view ") + script + QStringLiteral(" 7:05"));
        QTRY_VERIFY(sent(r.recorder).contains(QLatin1String("STRIP_05")));
        QCOMPARE(r.recorder.lastSession()->received(), "\x01LOGIN=view\r\nPASS=5ebe2294ecd0e0f08eab7690d2a6ee69\r\n"
                                                       "STRIP_00\r\nSTRIP_01\r\nSTRIP_02\r\nSTRIP_03\r\n" + wire + "STRIP_05\r\n");
        // Nothing came out; bytes given to the node pass, other values do not.
        for (const QVariant &v : {QVariant(QByteArray("raw")), QVariant(QStringLiteral("text")), QVariant(42), QVariant()})
            r.node.slotData(v);
        QCOMPARE(r.log.lines, QStringList{"data raw"});
        QCOMPARE(r.connections.watching(), 0);  // a live stream may pause for as long as it likes
    }

    void closeAndDestroy()
    {
        // Code 3 closes without a word, and does nothing on a closed source; destroying a
        // connected source closes its connection too.
        Fake recorder;
        Connections connections;
        auto node = std::make_unique<zvr3online>();
        Log log(node.get());
        const QString strips = QStringLiteral("STRIP_00 STRIP_01 STRIP_02 STRIP_03");
        play(*node, recorder, QStringLiteral("3 2"));
        QTRY_COMPARE(sent(recorder), strips + " (open)");
        play(*node, recorder, QStringLiteral("3 3 2"));
        QTRY_COMPARE(sent(recorder), strips + " | " + strips + " (open)");
        node.reset();
        QTRY_COMPARE(sent(recorder), strips + " | " + strips);
        QCOMPARE(log.lines, QStringList());
        QVERIFY(connections.alive().isEmpty());
    }

    void defaultPort()
    {
        // A URL without a port reaches the recorder at 5049.
        FakeRecorder recorder;
        if (!recorder.listen(QHostAddress::LocalHost, 5049))
            QSKIP("port 5049 is taken");
        zvr3online node;
        node.slotData(zvr3value(zvr3command(2, QUrl(QStringLiteral("tcp://admin:secret@127.0.0.1")))));
        QTRY_COMPARE(sent(recorder), QStringLiteral("STRIP_00 STRIP_01 STRIP_02 STRIP_03 (open)"));
        QCOMPARE(recorder.lastSession()->service(), 1);
    }

    void streamAndFailures()
    {
        // Failures come out in order with the stream; channel requests that waited for a failed
        // login do not reach the next connection.
        Fake refusing(FakeRecorder::Refuse);
        Rig<zvr3online> r;
        r.recorder.afterLogin = "HEAD";
        play(r.node, refusing, QStringLiteral("2 6:09"));
        QTRY_COMPARE(r.log.lines, QStringList{"error -1 Access denied"});
        r.play(QStringLiteral("2"));
        QTRY_COMPARE(r.log.data(), QByteArray("HEAD"));
        QByteArray stream(5000, 'z');
        for (int i = 0; i < stream.size(); ++i)
            stream[i] = char(i * 7);
        r.recorder.lastSession()->send(stream, 777);
        QTRY_COMPARE(r.log.data(), "HEAD" + stream);
        QCOMPARE(sent(r.recorder), QStringLiteral("STRIP_00 STRIP_01 STRIP_02 STRIP_03 (open)"));
        QCOMPARE(r.connections.watching(), 0);
        r.recorder.lastSession()->abort();
        QTRY_COMPARE(r.log.lines.last(), QStringLiteral("error 1 The remote host closed the connection"));
    }
};

QTEST_GUILESS_MAIN(tst_zvr3online)
#include "tst_zvr3online.moc"
