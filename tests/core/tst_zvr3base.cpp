#include <QtTest>

#include "evtparser.h"
#include "id3parser.h"
#include "zvr3command.h"
#include "zvr3error.h"
#include "zvr3item.h"
#include "zvr3logging_p.h"
#include "zvr3metatype_p.h"
#include "zvr3net_priv.h"
#include "zvr3parser.h"
#include "zvr3position_info.h"
#include "zvr3sound_buffer.h"
#include "zvr3streamwriter.h"
#include "zvr3testutil.h"
#include "zvr3decoder.h"
#include "zvr3decoder_ffmpeglog.h"
#include "zvr3decoder_priv_thread.h"

extern "C" {
#include <libavutil/log.h>
}

// The pipeline core: the record types registered under their names, and the logging categories.
class tst_zvr3base : public QObject
{
    Q_OBJECT
private slots:
    void recordsRegisterUnderTheirNames_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::newRow("zvr3command") << zvr3value(zvr3command());
        QTest::newRow("zvr3error") << zvr3value(zvr3error());
        QTest::newRow("zvr3item") << zvr3value(zvr3item());
        QTest::newRow("HDR_T") << zvr3value(HDR_T());
        QTest::newRow("ARCHIVE_T_HDR") << zvr3value(ARCHIVE_T_HDR());
        QTest::newRow("IDX_T") << zvr3value(IDX_T());
        QTest::newRow("DATA_T") << zvr3value(DATA_T());
        QTest::newRow("zvr3parser_combined_DATA_T") << zvr3value(zvr3parser_combined_DATA_T());
        QTest::newRow("zvr3parser_position") << zvr3value(zvr3parser_position());
        QTest::newRow("ZVR_ID3_REC") << zvr3value(ZVR_ID3_REC());
        QTest::newRow("EVENTS_FILE_DATA_T") << zvr3value(EVENTS_FILE_DATA_T());
        QTest::newRow("EVENTS_FILE_LIST_T") << zvr3value(EVENTS_FILE_LIST_T());
        QTest::newRow("zvr3position_info") << zvr3value(zvr3position_info());
        QTest::newRow("zvr3sound_buffer") << zvr3value(zvr3sound_buffer());
    }

    void recordsRegisterUnderTheirNames()
    {
        // Each type under the row's name, found by that name (as queued connections do).
        QFETCH(QVariant, value);
        const QByteArray name = QTest::currentDataTag();
        QCOMPARE(QByteArray(value.typeName()), name);
        QCOMPARE(QMetaType::fromName(name).id(), value.userType());
    }

    void takenOnlyAsTheirOwnType()
    {
        // A whole frame is never taken for a single record.
        QVERIFY(!zvr3holds<DATA_T>(zvr3value(zvr3parser_combined_DATA_T())));
        QVERIFY(!zvr3take<DATA_T>(zvr3value(zvr3parser_combined_DATA_T())));
        QVERIFY(!zvr3take<QByteArray>(QVariant(QStringLiteral("marker"))));
        QCOMPARE(zvr3take<zvr3error>(zvr3value(zvr3error(-2, QString(), zvr3error::UnexpectedReply)))->reason,
                 zvr3error::UnexpectedReply);
    }

    void debugOnlyWhereRulesSwitchItOn()
    {
        zvr3test::MessageLog log;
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
        QCOMPARE(log.take(), QStringList());

        QLoggingCategory::setFilterRules(QStringLiteral("zvr3.parser.debug=true\nzvr3.net.debug=true"));
        QVERIFY(!lcZvr3Decoder().isDebugEnabled());
        zvr3parser parser;
        zvr3test::feed(parser, stream, 0);
        QCOMPARE(log.take(), QStringList({"debug zvr3.parser: skipping 4 bytes that are no stream header",
                                          "debug zvr3.parser: stream header \"cam\" with 0 streams"}));
        // A connection tells where it goes, every request whole (escaped, a huge one cut short) and
        // that it gave up; never the password.
        zvr3net_priv connection;
        connection.open(QUrl(QStringLiteral("zvr3://user:secret@127.0.0.1:1/")), 3);
        connection.slotData("GET_SOMETHING\r\nSTRIP_01\r\n");
        connection.slotData(QByteArray("\x00\x7f\xff\\", 4));
        connection.slotData(QByteArray(100000, 'x'));
        connection.close();
        const QStringList lines = log.take();
        QCOMPARE(lines.mid(0, 3), QStringList({"debug zvr3.net: connecting to 127.0.0.1:1, service 3",
                                               "debug zvr3.net: request (service 3, queued): GET_SOMETHING\\r\\nSTRIP_01\\r\\n",
                                               "debug zvr3.net: request (service 3, queued): \\x00\\x7f\\xff\\\\"}));
        QVERIFY(lines.value(3).size() < 1000 && lines.value(3).endsWith(QLatin1String("xxx... (100000 bytes)")));
        QCOMPARE(lines.mid(4), QStringList{"debug zvr3.net: closed (service 3)"});
    }

    void ffmpegMessagesGoThroughTheirCategory()
    {
        // FFmpeg's log is forwarded from load time on and silent until a rule switches it on; then
        // each line comes whole, even when FFmpeg writes it in pieces, with the context's name.
        zvr3ffmpegLog::ensureInstalled();
        zvr3test::MessageLog log("zvr3.ffmpeg");
        av_log(nullptr, AV_LOG_ERROR, "hidden\n");
        QCOMPARE(log.take(), QStringList());

        QLoggingCategory::setFilterRules(QStringLiteral("zvr3.ffmpeg=true"));
        AVClass named{};
        named.class_name = "h264";
        named.item_name = av_default_item_name;
        named.version = LIBAVUTIL_VERSION_INT;
        const AVClass *context = &named;
        av_log(&context, AV_LOG_ERROR, "non-existing PPS %d ", 0);
        av_log(&context, AV_LOG_VERBOSE, "referenced\n");
        av_log(nullptr, AV_LOG_WARNING, "no frame!\n");
        av_log(nullptr, AV_LOG_INFO, "info\n");
        av_log(nullptr, AV_LOG_DEBUG, "debug\n");
        av_log(nullptr, AV_LOG_PANIC, "panic\n");
        const QString prefix = QStringLiteral("[h264 @ %1] ").arg(QString::asprintf("%p", static_cast<void *>(&context)));
        QCOMPARE(log.take(), QStringList({"warning zvr3.ffmpeg: " + prefix + "non-existing PPS 0 referenced",
                                          "warning zvr3.ffmpeg: no frame!", "info zvr3.ffmpeg: info", "debug zvr3.ffmpeg: debug",
                                          "critical zvr3.ffmpeg: panic"}));

        // A real decoder joined in the middle of a stream: what H.264 says about it arrives from the
        // decoder's worker thread. Without the rule it says nothing.
        for (const bool on : {true, false}) {
            QLoggingCategory::setFilterRules(on ? QStringLiteral("zvr3.ffmpeg=true") : QString());
            {
                zvr3decoder decoder(1);
                HDR_T header;
                header.streams.append(STREAM_T{1, 1, QStringLiteral("H264"), {}, {}});
                decoder.slotData(zvr3value(header));
                zvr3parser_combined_DATA_T frame;
                frame.stream = 1;
                frame.part = 3;
                frame.data = QByteArray::fromHex("0000000141e0ffff00000001419a2000deadbeef");  // slices, no parameter sets
                frame.size = unsigned(frame.data.size());
                decoder.slotData(zvr3value(frame));
                QTRY_COMPARE(zvr3decoder_priv_thread::outstanding(), 0);
            }
            QCOMPARE(!log.take().isEmpty(), on);
        }
    }
};

QTEST_GUILESS_MAIN(tst_zvr3base)
#include "tst_zvr3base.moc"
