#include "genericvalue.h"
#include "records.h"

#include <QtTest>

using nlohmann::json;

namespace {

QByteArray imagesFrame(const char *url = "data:image/jpeg;base64,AA==")
{
    return QByteArray::fromStdString(
        json{{"images", json::array({{{"url", url}, {"width", 8}, {"height", 4}}})}}.dump());
}

QByteArray toMsgpack(const json &value)
{
    const auto bytes = json::to_msgpack(value);
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
}

// 300 bytes whose base64 has every character, "/" and "+" included.
QByteArray longPicture()
{
    QByteArray bytes(300, Qt::Uninitialized);
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 67 + 255) & 0xFF);
    bytes[0] = char(0xFF);
    bytes[1] = char(0xFF);
    bytes[2] = char(0xFF);
    return bytes;
}

} // namespace

class TestRecords : public QObject
{
    Q_OBJECT

private slots:
    void dataUrl_data()
    {
        QTest::addColumn<QByteArray>("jpeg");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << QByteArray() << "data:image/jpeg;base64,";
        QTest::newRow("one byte, two pads")
            << QByteArray("\xff", 1) << "data:image/jpeg;base64,/w==";
        QTest::newRow("two bytes, one pad")
            << QByteArray("\xfb\xef", 2) << "data:image/jpeg;base64,++8=";
        QTest::newRow("three bytes, no pad")
            << QByteArray("\xff\xd8\xff", 3) << "data:image/jpeg;base64,/9j/";
    }
    void dataUrl()
    {
        QFETCH(QByteArray, jpeg);
        QFETCH(QString, expected);
        QCOMPARE(jpegDataUrl(jpeg), expected);
    }

    void dataUrlLengthAndNoLineBreaks()
    {
        for (int n : {1, 2, 3, 57, 58, 59, 100000}) {
            QByteArray bytes(n, Qt::Uninitialized);
            for (int i = 0; i < n; ++i)
                bytes[i] = char(i * 31 + 7);
            const QString url = jpegDataUrl(bytes);
            QCOMPARE(url.size(), 23 + 4 * ((n + 2) / 3));
            QVERIFY(!url.contains('\n'));
            QCOMPARE(QByteArray::fromBase64(url.mid(23).toLatin1()), bytes);
        }
    }

    void encode_data()
    {
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QString>("imageUrl");
        QTest::addColumn<double>("strength");
        const QString url = jpegDataUrl("\xff\xd8");
        QTest::newRow("default") << "Moon on a sea" << url << 0.73;
        QTest::newRow("empty prompt") << "" << url << 0.5;
        QTest::newRow("quotes, backslash, line break")
            << "say \"hi\" \\ then\nnew line\t/slash" << url << 1.0;
        QTest::newRow("non-ASCII and emoji")
            << QString::fromUtf8("Mond über dem Meer 🌙") << url << 0.0;
        QTest::newRow("control character") << QString(QChar(0x01)) << url << 0.456;
        QTest::newRow("long data URL") << "Moon" << jpegDataUrl(QByteArray(300000, '\xa7')) << 0.1;
        // Not a data URL this app makes, but whatever the URL holds is escaped as JSON needs.
        QTest::newRow("URL with quote, backslash, non-ASCII")
            << "Moon" << QString::fromUtf8("data:x,\"\\é\x7f\x1f") << 0.3;
    }
    void encode()
    {
        QFETCH(QString, prompt);
        QFETCH(QString, imageUrl);
        QFETCH(double, strength);
        const LcmInput input{prompt, imageUrl, LcmInput::kSeed, true, strength};
        const QByteArray encoded = encodeJson(input);
        // Byte for byte what the JSON writer makes of the whole object, in both text forms.
        QCOMPARE(encoded.toStdString(), toJson(input).dump());
        QCOMPARE(encodeJsonText(input), QString::fromStdString(toJson(input).dump()));
        QVERIFY(!encoded.contains('\n'));
        QVERIFY(!encoded.contains(' ') || prompt.contains(' '));
        const json value = json::parse(encoded.toStdString());
        QCOMPARE(value.size(), std::size_t(5));
        QCOMPARE(QString::fromStdString(value.at("prompt").get<std::string>()), prompt);
        QCOMPARE(QString::fromStdString(value.at("image_url").get<std::string>()), input.imageUrl);
        QVERIFY(value.at("seed").is_number_integer());
        QCOMPARE(value.at("seed").get<qint64>(), 6252023);
        QVERIFY(value.at("sync_mode").is_boolean());
        QCOMPARE(value.at("sync_mode").get<bool>(), true);
        QVERIFY(value.at("strength").is_number());
        QCOMPARE(value.at("strength").get<double>(), strength); // same 64-bit value
    }

    // A request given as JPEG bytes is the same frame as one given as their data URL.
    void encodeFromJpeg_data()
    {
        QTest::addColumn<QByteArray>("jpeg");
        QTest::newRow("one byte") << QByteArray("\xff");
        QTest::newRow("two bytes") << QByteArray("\xff\xd8");
        QTest::newRow("four bytes") << QByteArray("\xff\xd8\xff\xe0");
        QTest::newRow("every byte value") << [] {
            QByteArray all;
            for (int i = 0; i < 256 * 3; ++i)
                all.append(char(i));
            return all;
        }();
    }
    void encodeFromJpeg()
    {
        QFETCH(QByteArray, jpeg);
        const LcmInput byUrl{QStringLiteral("Moon \"on\" a sea"), jpegDataUrl(jpeg),
                             LcmInput::kSeed, true, 0.73};
        LcmInput byBytes{byUrl.prompt, {}, LcmInput::kSeed, true, 0.73};
        byBytes.imageJpeg = jpeg;
        QCOMPARE(encodeJson(byBytes), encodeJson(byUrl));
        QCOMPARE(encodeJsonText(byBytes), QString::fromUtf8(encodeJson(byUrl)));
        QCOMPARE(toJson(byBytes), toJson(byUrl));
    }

    void decodeIntegers_data()
    {
        QTest::addColumn<json>("width");
        QTest::addColumn<bool>("ok");
        QTest::newRow("fixint") << json(7) << true;
        QTest::newRow("uint16") << json(60000) << true;
        QTest::newRow("uint32") << json(4000000000u) << true;
        QTest::newRow("negative int64") << json(-5000000000LL) << true;
        QTest::newRow("uint64 beyond int64") << json(18446744073709551615ULL) << false;
        QTest::newRow("float") << json(3.0) << false;
        QTest::newRow("bool") << json(true) << false;
        QTest::newRow("null") << json(nullptr) << false;
    }
    void decodeIntegers()
    {
        QFETCH(json, width);
        QFETCH(bool, ok);
        const json value = {
            {"images", json::array({{{"url", "u"}, {"width", width}, {"height", 1}}})}};
        // Through MessagePack, so every integer width of the format is exercised.
        const auto packed = json::to_msgpack(value);
        const auto parsed = genericvalue::parseMessagePack(
            QByteArray(reinterpret_cast<const char *>(packed.data()), qsizetype(packed.size())));
        QVERIFY(std::holds_alternative<json>(parsed));
        const auto decoded = decodeLcmResponse(std::get<json>(parsed));
        QCOMPARE(std::holds_alternative<LcmResponse>(decoded), ok);
        if (ok)
            QCOMPARE(std::get<LcmResponse>(decoded).images.at(0).width, width.get<qint64>());
    }

    void decodeFailsWhole()
    {
        // One bad element spoils the whole response: no partial result.
        const json value =
            json::parse(R"({"images":[{"url":"a","width":1,"height":1},{"url":"b","width":1}]})");
        const auto decoded = decodeLcmResponse(value);
        QVERIFY(std::holds_alternative<RealtimeError>(decoded));
        QCOMPARE(std::get<RealtimeError>(decoded).kind, RealtimeError::Kind::Decode);
    }

    void depthLimit_data()
    {
        QTest::addColumn<int>("depth");
        QTest::addColumn<bool>("ok");
        QTest::newRow("at the limit") << 512 << true;
        QTest::newRow("one past") << 513 << false;
    }
    void depthLimit()
    {
        QFETCH(int, depth);
        QFETCH(bool, ok);
        const QByteArray text = QByteArray(depth, '[') + QByteArray(depth, ']');
        QCOMPARE(std::holds_alternative<json>(genericvalue::parseJson(text)), ok);
        const QByteArray packed = QByteArray(depth, '\x91') + QByteArray(1, '\xc0');
        QCOMPARE(std::holds_alternative<json>(genericvalue::parseMessagePack(packed)), ok);
    }

    // Incoming frames, as bytes: what reaches the result callback, if anything.
    void classification_data()
    {
        QTest::addColumn<bool>("binary");
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QString>(
            "expected"); // "result N", "service T/R", "ignored", "decode", "parse"

        QTest::newRow("result") << false << imagesFrame() << "result 1";
        QTest::newRow("result, extra members ignored")
            << false
            << QByteArray(R"({"images":[{"url":"u","width":1,"height":2,"nsfw":false}],"seed":7})")
            << "result 1";
        QTest::newRow("empty images") << false << QByteArray(R"({"images":[]})") << "result 0";
        QTest::newRow("status other text is a result")
            << false << QByteArray(R"({"status":"ok","images":[]})") << "result 0";
        QTest::newRow("service error")
            << false
            << QByteArray(R"({"type":"x-fal-error","error":"overloaded","reason":"try later"})")
            << "service overloaded/try later";
        QTest::newRow("service error without reason")
            << false << QByteArray(R"({"type":"x-fal-error","error":"overloaded"})") << "ignored";
        QTest::newRow("service error with non-text reason")
            << false << QByteArray(R"({"type":"x-fal-error","error":"e","reason":1})") << "ignored";
        QTest::newRow("message") << false << QByteArray(R"({"type":"x-fal-message","images":[]})")
                                 << "ignored";
        QTest::newRow("status error") << false << QByteArray(R"({"status":"error"})") << "ignored";
        QTest::newRow("type case differs is a result")
            << false << QByteArray(R"({"type":"X-FAL-MESSAGE"})") << "decode";
        QTest::newRow("height missing")
            << false << QByteArray(R"({"images":[{"url":"u","width":1}]})") << "decode";
        QTest::newRow("width a string")
            << false << QByteArray(R"({"images":[{"url":"u","width":"1","height":2}]})")
            << "decode";
        QTest::newRow("width a float")
            << false << QByteArray(R"({"images":[{"url":"u","width":1.5,"height":2}]})")
            << "decode";
        QTest::newRow("images not an array") << false << QByteArray(R"({"images":{}})") << "decode";
        QTest::newRow("array") << false << QByteArray("[1,2]") << "decode";
        QTest::newRow("string") << false << QByteArray("\"x\"") << "decode";
        QTest::newRow("number") << false << QByteArray("42") << "decode";
        QTest::newRow("not JSON") << false << QByteArray("{oops") << "parse";
        QTest::newRow("MessagePack result")
            << true
            << toMsgpack(json{
                   {"images", json::array({{{"url", "u"}, {"width", 300}, {"height", 70000}}})}})
            << "result 1";
        QTest::newRow("MessagePack service error")
            << true << toMsgpack(json{{"type", "x-fal-error"}, {"error", "e"}, {"reason", "r"}})
            << "service e/r";
        QTest::newRow("MessagePack truncated")
            << true << toMsgpack(json{{"images", json::array()}}).chopped(2) << "parse";
        QTest::newRow("MessagePack array claiming 4 billion elements")
            << true << QByteArray("\xdd\xff\xff\xff\xff", 5) << "parse";
        QTest::newRow("MessagePack string claiming 4 GiB")
            << true << QByteArray("\x81\xdb\xff\xff\xff\xff", 6) << "parse";
        QTest::newRow("MessagePack nested 100000 deep")
            << true << QByteArray(100000, '\x91') + QByteArray(1, '\x01') << "parse";
        QTest::newRow("JSON nested 100000 deep")
            << false << QByteArray(100000, '[') + QByteArray(100000, ']') << "parse";
    }
    void classification()
    {
        QFETCH(bool, binary);
        QFETCH(QByteArray, frame);
        QFETCH(QString, expected);
        const ClassifiedFrame classified = classifyFrame(frame, binary);
        if (expected == QLatin1String("ignored")) {
            QVERIFY(std::holds_alternative<IgnoredFrame>(classified));
            return;
        }
        if (expected.startsWith(QLatin1String("result"))) {
            QVERIFY(std::holds_alternative<LcmResponse>(classified));
            const auto &images = std::get<LcmResponse>(classified).images;
            QCOMPARE(int(images.size()), expected.section(' ', 1).toInt());
            if (binary) {
                QCOMPARE(images.at(0).url, QStringLiteral("u"));
                QCOMPARE(images.at(0).width, 300);
                QCOMPARE(images.at(0).height, 70000);
            }
            return;
        }
        QVERIFY(std::holds_alternative<RealtimeError>(classified));
        const auto &error = std::get<RealtimeError>(classified);
        if (expected.startsWith(QLatin1String("service"))) {
            QCOMPARE(error.kind, RealtimeError::Kind::ServiceFailure);
            const QString pair = expected.section(' ', 1);
            QCOMPARE(error.type, pair.section('/', 0, 0));
            QCOMPARE(error.reason, pair.section('/', 1));
        } else if (expected == QLatin1String("decode")) {
            QCOMPARE(error.kind, RealtimeError::Kind::Decode);
        } else {
            QCOMPARE(error.kind, RealtimeError::Kind::Parse);
        }
        QVERIFY(!error.description().contains('\n'));
    }

    // Inline base64 pictures arrive decoded, with the URL's header as url; anything that is
    // not exactly that stays text. Text rows also go through the UTF-16 entry point.
    void inlinePictures_data()
    {
        QTest::addColumn<bool>("binary");
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QString>("expected"); // "inline", "short", "text", "parse"

        const QByteArray picture = longPicture();
        const QByteArray b64 = picture.toBase64();
        const auto result = [](const QByteArray &url) {
            return "{\"images\":[{\"url\":\"" + url + "\",\"width\":768,\"height\":768}]}";
        };
        const QByteArray url = "data:image/jpeg;base64," + b64;
        QByteArray escaped = url;
        escaped.replace("/", "\\/");
        QByteArray badCharacter = url;
        badCharacter.insert(100, '!');
        QByteArray earlyPadding = url;
        earlyPadding[100] = '=';

        QTest::newRow("JSON") << false << result(url) << "inline";
        QTest::newRow("JSON, slashes escaped") << false << result(escaped) << "inline";
        QTest::newRow("JSON, short") << false << result("data:image/jpeg;base64,/9j/") << "short";
        QTest::newRow("JSON, not base64") << false << result(badCharacter) << "text";
        QTest::newRow("JSON, padding inside") << false << result(earlyPadding) << "text";
        QTest::newRow("JSON, percent-encoded data URL")
            << false << result("data:image/png," + QByteArray(400, 'a')) << "text";
        QTest::newRow("JSON, a quoted data URL inside another string first")
            << false << "{\"note\":\"say \\\"" + url + "\\\" twice\"," + result(url).mid(1)
            << "inline";
        QTest::newRow("JSON, forged stand-in") << false << result("\\u0000inline:0") << "forged";
        QTest::newRow("JSON, unterminated after a data URL")
            << false << result(url).chopped(3) + "\""
            << "parse";

        const auto packed = [](const QByteArray &json) {
            return toMsgpack(json::parse(json.toStdString()));
        };
        QTest::newRow("MessagePack") << true << packed(result(url)) << "inline";
        QTest::newRow("MessagePack, short")
            << true << packed(result("data:image/jpeg;base64,/9j/")) << "short";
        QTest::newRow("MessagePack, not base64") << true << packed(result(badCharacter)) << "text";
        QTest::newRow("MessagePack, every kind of value around it")
            << true
            << packed(R"({"a":[null,true,false,-1,-200,70000,-5000000000,1.5,"x",{}],)" +
                      result(url).mid(1))
            << "inline";
        QTest::newRow("MessagePack, truncated after it")
            << true << packed(result(url)).chopped(5) << "parse";
        QTest::newRow("MessagePack, array claiming 4 billion elements")
            << true << QByteArray("\xdd\xff\xff\xff\xff", 5) + packed(result(url)) << "parse";
    }
    void inlinePictures()
    {
        QFETCH(bool, binary);
        QFETCH(QByteArray, frame);
        QFETCH(QString, expected);
        std::vector<ClassifiedFrame> outcomes{classifyFrame(frame, binary)};
        if (!binary)
            outcomes.push_back(classifyTextFrame(QString::fromUtf8(frame)));
        else // the only copy: the picture is decoded into the frame's own buffer
            outcomes.push_back(classifyBinaryFrame(QByteArray(frame.constData(), frame.size())));
        for (const ClassifiedFrame &classified : outcomes) {
            if (expected == QLatin1String("parse")) {
                QVERIFY(std::holds_alternative<RealtimeError>(classified));
                QCOMPARE(std::get<RealtimeError>(classified).kind, RealtimeError::Kind::Parse);
                continue;
            }
            QVERIFY(std::holds_alternative<LcmResponse>(classified));
            const LcmImage &image = std::get<LcmResponse>(classified).images.at(0);
            QCOMPARE(image.width, 768);
            if (expected == QLatin1String("inline")) {
                QCOMPARE(image.url, QStringLiteral("data:image/jpeg;base64,"));
                QCOMPARE(image.data, longPicture());
            } else if (expected == QLatin1String("short")) {
                QCOMPARE(image.url, QStringLiteral("data:image/jpeg;base64,"));
                QCOMPARE(image.data, QByteArray("\xff\xd8\xff"));
            } else if (expected == QLatin1String("forged")) {
                QCOMPARE(image.url, QString(QChar(0)) + QStringLiteral("inline:0"));
                QVERIFY(image.data.isEmpty());
            } else {
                QVERIFY(image.url.startsWith(QLatin1String("data:")));
                QVERIFY(image.url.size() > 256);
                QVERIFY(image.data.isEmpty());
            }
        }
    }

    // The block decoder against every length of padding, the text's UTF-16 chunks, and units
    // that only their low byte would make base64 ("Ł" is U+0141: 0x41 is "A"). Each frame
    // goes in as UTF-8 JSON, as UTF-16 JSON and as MessagePack, shared and as the only copy.
    void base64Payloads_data()
    {
        QTest::addColumn<int>("pictureBytes");
        QTest::addColumn<int>("at");      // where a character of the base64 is replaced; -1: none
        QTest::addColumn<QChar>("stray"); // by this
        QTest::addColumn<bool>("inlined");

        QTest::newRow("no padding") << 300 << -1 << QChar() << true;
        QTest::newRow("one =") << 302 << -1 << QChar() << true;
        QTest::newRow("two =") << 301 << -1 << QChar() << true;
        QTest::newRow("longer than a chunk of text") << 12001 << -1 << QChar() << true;
        QTest::newRow("Ł in the second chunk") << 12000 << 5001 << QChar(0x0141) << false;
        QTest::newRow("Ł in the last group") << 300 << 398 << QChar(0x0141) << false;
        QTest::newRow("a unit above 0x7FFF") << 300 << 17 << QChar(0x8041) << false;
        QTest::newRow("é") << 300 << 200 << QChar(0x00E9) << false;
        QTest::newRow("a space") << 300 << 40 << QChar(' ') << false;
        QTest::newRow("= in the last group, then a letter") << 300 << 398 << QChar('=') << false;
    }
    void base64Payloads()
    {
        QFETCH(int, pictureBytes);
        QFETCH(int, at);
        QFETCH(QChar, stray);
        QFETCH(bool, inlined);

        QByteArray picture(pictureBytes, Qt::Uninitialized);
        for (int i = 0; i < picture.size(); ++i)
            picture[i] = char((i * 131 + 7) & 0xFF);
        QString base64 = QString::fromLatin1(picture.toBase64());
        if (at >= 0)
            base64[at] = stray;
        const QString url = QStringLiteral("data:image/jpeg;base64,") + base64;
        const QString text =
            QStringLiteral(R"({"images":[{"url":"%1","width":768,"height":768}]})").arg(url);
        const QByteArray utf8 = text.toUtf8();
        const QByteArray packed = toMsgpack(json::parse(utf8.toStdString()));
        for (const ClassifiedFrame &classified :
             {classifyFrame(utf8, false), classifyTextFrame(text), classifyFrame(packed, true),
              classifyBinaryFrame(QByteArray(packed.constData(), packed.size()))}) {
            QVERIFY(std::holds_alternative<LcmResponse>(classified));
            const LcmImage &image = std::get<LcmResponse>(classified).images.at(0);
            if (inlined) {
                QCOMPARE(image.url, QStringLiteral("data:image/jpeg;base64,"));
                QCOMPARE(image.data, picture);
            } else {
                QCOMPARE(image.url, url);
                QVERIFY(image.data.isEmpty());
            }
        }
    }

    // Only one picture can take over the frame's buffer: the first that decodes. The others
    // are copied, and a data URL that is not base64 stays text, untouched.
    void twoInlinePictures_data()
    {
        QTest::addColumn<bool>("firstIsBase64");
        QTest::addColumn<bool>("binary");
        QTest::newRow("both, JSON") << true << false;
        QTest::newRow("both, MessagePack") << true << true;
        QTest::newRow("only the second, MessagePack") << false << true;
    }
    void twoInlinePictures()
    {
        QFETCH(bool, firstIsBase64);
        QFETCH(bool, binary);
        QByteArray first = longPicture();
        const QByteArray second = longPicture().repeated(3);
        QByteArray firstUrl = "data:image/jpeg;base64," + first.toBase64();
        if (!firstIsBase64)
            firstUrl[40] = '!';
        const QByteArray secondUrl = "data:image/png;base64," + second.toBase64();
        const json value = {
            {"images",
             json::array({{{"url", firstUrl.toStdString()}, {"width", 1}, {"height", 1}},
                          {{"url", secondUrl.toStdString()}, {"width", 2}, {"height", 2}}})}};
        const QByteArray frame =
            binary ? toMsgpack(value) : QByteArray::fromStdString(value.dump());
        const ClassifiedFrame classified =
            binary ? classifyBinaryFrame(QByteArray(frame.constData(), frame.size()))
                   : classifyTextFrame(QString::fromUtf8(frame));
        QVERIFY(std::holds_alternative<LcmResponse>(classified));
        const auto &images = std::get<LcmResponse>(classified).images;
        QCOMPARE(int(images.size()), 2);
        if (firstIsBase64) {
            QCOMPARE(images[0].url, QStringLiteral("data:image/jpeg;base64,"));
            QCOMPARE(images[0].data, first);
        } else {
            QCOMPARE(images[0].url, QString::fromLatin1(firstUrl));
            QVERIFY(images[0].data.isEmpty());
        }
        QCOMPARE(images[1].url, QStringLiteral("data:image/png;base64,"));
        QCOMPARE(images[1].data, second);
    }

    void invalidUtf8Json()
    {
        const auto parsed = genericvalue::parseJson("{\"a\":\"\xc3\x28\"}");
        QVERIFY(std::holds_alternative<RealtimeError>(parsed));
        QCOMPARE(std::get<RealtimeError>(parsed).kind, RealtimeError::Kind::Parse);
    }
};

QTEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"
