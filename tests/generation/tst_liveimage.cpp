#include "apikey.h"
#include "liveimage.h"
#include "localservice.h"
#include "fakeclock.h"
#include "rawserver.h"
#include "userdefaults.h"

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

const char *const kRecordName = "6F1D2C3B-0A9E-4D8C-B7A6-5E4F3D2C1B0A";

QByteArray jpegOf(QColor colour)
{
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 100);
    return jpeg;
}

QByteArray pngOf(QColor colour)
{
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

QString dataUrl(const char *mediaType, const QByteArray &bytes)
{
    return QStringLiteral("data:%1;base64,").arg(QLatin1String(mediaType)) +
           QString::fromLatin1(bytes.toBase64());
}

QByteArray resultFrame(const QString &url)
{
    return QByteArray::fromStdString(
        json{{"images", json::array({{{"url", url.toStdString()}, {"width", 16}, {"height", 16}}})}}
            .dump());
}

} // namespace

// Runs against the real record store of the local service and a real Secret Service (the
// test is registered to run inside a private keyring session).
class TestLiveImage : public QObject
{
    Q_OBJECT

    std::unique_ptr<LocalService> m_service;
    std::unique_ptr<RawServer> m_raw;
    FakeClock m_clock;
    int m_sessions = 0;
    std::vector<std::unique_ptr<ApiKey>> m_apiKeys; // outlive the sessions that use them

    RecordStoreConfig recordStore() const
    {
        RecordStoreConfig config;
        config.baseUrl = QUrl(m_service->baseUrl());
        config.container = m_service->options().recordContainer;
        config.environment = m_service->options().recordEnvironment;
        config.apiToken = m_service->options().recordApiToken;
        config.recordName = QString::fromLatin1(kRecordName);
        return config;
    }

    // A session whose key comes from the local service's record and whose socket goes to
    // the local service, or to the raw server when the test wants to script the frames.
    LiveImage::Setup setupFor(const QString &base, const RecordStoreConfig &record)
    {
        LiveImage::Setup setup;
        m_apiKeys.push_back(std::make_unique<ApiKey>(record));
        setup.fetchKey = LiveImage::fetcherOf(m_apiKeys.back().get());
        setup.endpoints.restBase = QUrl(base);
        setup.endpoints.realtimeBase = QUrl(QString(base).replace("http:", "ws:"));
        setup.realtime.clock = m_clock.clock();
        setup.connectionKey = QStringLiteral("live-%1").arg(++m_sessions);
        setup.realtime.firstRetryDelay = 100ms;
        setup.keyRetryFirst = 100ms;
        setup.keyRetryMax = 400ms;
        return setup;
    }
    std::unique_ptr<LiveImage> session(bool scripted = false)
    {
        return std::make_unique<LiveImage>(
            setupFor(scripted ? m_raw->baseUrl() : m_service->baseUrl(), recordStore()));
    }

    bool connected(LiveImage &live)
    {
        if (!QTest::qWaitFor([&] { return live.isConnected(); }, 10000))
            return false;
        m_clock.advance(200); // clear the throttle after connecting
        return true;
    }

private slots:
    void initTestCase()
    {
        if (!qEnvironmentVariableIsSet("SKETCHMIND_KEYRING_SANDBOX"))
            QSKIP("needs the private keyring session of tests/with-keyring.sh");
    }

    void init()
    {
        ServiceOptions options;
        options.recordName = QString::fromLatin1(kRecordName);
        options.framesKept = 16;
        m_service = std::make_unique<LocalService>(options);
        QVERIFY(m_service->listen());
        m_raw = std::make_unique<RawServer>();
        UserDefaults::setPrompt(QStringLiteral("Moon on a sea"));
        UserDefaults::setStrength(0.73);
    }
    void cleanup()
    {
        m_raw.reset();
        m_service.reset();
        m_apiKeys.clear();
    }

    void snapshotToPicture()
    {
        auto live = session();
        QSignalSpy changed(live.get(), &LiveImage::currentImageChanged);
        QVERIFY(connected(*live));
        live->sendSnapshot(jpegOf(Qt::white));
        QVERIFY(changed.wait(10000));
        QVERIFY(live->hasCurrentImage());
        QCOMPARE(QImage::fromData(*live->currentImage()).size(), QSize(16, 16));
        const json sent = json::parse(m_service->receivedFrames().first().toStdString());
        QCOMPARE(sent.at("prompt").get<std::string>(), std::string("Moon on a sea"));
        QCOMPARE(sent.at("strength").get<double>(), 0.73);
        QCOMPARE(sent.at("seed").get<qint64>(), 6252023);
        QCOMPARE(UserDefaults::boolValue(QStringLiteral("apiKeyIsSaved")), std::optional(true));
    }

    void badKeyRecordKeepsSessionOffline_data()
    {
        QTest::addColumn<json>("falKey");
        QTest::newRow("empty") << json("");
        QTest::newRow("a number") << json(42);
        QTest::newRow("missing") << json(nullptr);
    }
    void badKeyRecordKeepsSessionOffline()
    {
        QFETCH(json, falKey);
        m_service->options().recordKeyValue = falKey;
        auto live = session();
        QSignalSpy printed(live.get(), &LiveImage::errorPrinted);
        QTRY_COMPARE(m_service->recordLookups(), 1);
        QTest::qWait(300);
        QVERIFY(!live->isConnected());
        QCOMPARE(live->statusText(), QStringLiteral("Offline, retrying"));
        QCOMPARE(live->statusReason(), QStringLiteral("key not found"));
        live->sendSnapshot(jpegOf(Qt::white)); // kept, not sent
        QTest::qWait(200);
        QCOMPARE(m_service->tokenRequests(), 0);
        QCOMPARE(printed.count(), 0);
        QCOMPARE(m_service->recordLookups(), 1); // a missing key is not asked for every second

        // The record is mended; "Retry now" does not wait for the next attempt.
        m_service->options().recordKeyValue.reset();
        QVERIFY(live->canRetryNow());
        live->retryNow();
        QVERIFY(connected(*live));
        QCOMPARE(m_service->recordLookups(), 2);
        QTRY_COMPARE(m_service->receivedFrames().size(), 1);
    }

    // A drawing restored at start-up is on screen before the key arrives.
    void snapshotKeptUntilConnected_data()
    {
        QTest::addColumn<bool>("lastIsAbsent");
        QTest::newRow("the latest snapshot goes out") << false;
        QTest::newRow("no snapshot last: nothing goes out") << true;
    }
    void snapshotKeptUntilConnected()
    {
        QFETCH(bool, lastIsAbsent);
        auto live = session();
        QSignalSpy changed(live.get(), &LiveImage::currentImageChanged);
        const QByteArray latest = jpegOf(Qt::black);
        live->sendSnapshot(jpegOf(Qt::white));
        live->sendSnapshot(lastIsAbsent ? std::nullopt : std::optional(latest));
        QVERIFY(connected(*live));
        if (lastIsAbsent) {
            QTest::qWait(400);
            QCOMPARE(m_service->tokenRequests(), 0);
            QVERIFY(m_service->receivedFrames().isEmpty());
            return;
        }
        QVERIFY(changed.wait(10000)); // with no further call
        QCOMPARE(m_service->receivedFrames().size(), 1);
        const json sent = json::parse(m_service->receivedFrames().first().toStdString());
        QCOMPARE(QString::fromStdString(sent.at("image_url").get<std::string>()),
                 jpegDataUrl(latest));
    }

    // The record store is down at launch and comes up later: the key, the connection and the
    // picture of the drawing on screen follow with no user action.
    void keyArrivesWhenTheRecordStoreComesUp()
    {
        const RecordStoreConfig record = recordStore();
        const quint16 port = m_service->port();
        const QString base = m_service->baseUrl();
        m_service.reset(); // nothing listens on that port now
        auto live = std::make_unique<LiveImage>(setupFor(base, record));
        QStringList seen{live->statusText()};
        QObject::connect(live.get(), &LiveImage::statusChanged, this, [&] {
            seen.append(live->statusText() + QLatin1Char('/') + live->statusReason());
        });
        live->sendSnapshot(jpegOf(Qt::white));
        QTRY_COMPARE(live->statusText(), QStringLiteral("Offline, retrying"));
        QCOMPARE(live->statusReason(), QStringLiteral("service unreachable"));
        QVERIFY(live->canRetryNow());
        QTest::qWait(500); // several attempts, one status change

        ServiceOptions options;
        options.recordName = QString::fromLatin1(kRecordName);
        options.port = port;
        m_service = std::make_unique<LocalService>(options);
        QVERIFY2(m_service->listen(), qPrintable(m_service->errorString()));
        QSignalSpy changed(live.get(), &LiveImage::currentImageChanged);
        QVERIFY(connected(*live));
        QVERIFY(changed.wait(10000));
        QVERIFY(live->hasCurrentImage());
        QTRY_COMPARE(live->statusText(), QStringLiteral("Live"));
        QCOMPARE(seen, (QStringList{"Connecting", "Offline, retrying/service unreachable",
                                    "Live/", "Connecting/", "Working/", "Live/"}));
    }

    void statusOfANormalStart()
    {
        auto live = session();
        QStringList seen{live->statusText()};
        QSet<QString> symbols{live->statusSymbol()};
        QObject::connect(live.get(), &LiveImage::statusChanged, this, [&] {
            seen.append(live->statusText());
            symbols.insert(live->statusSymbol());
            QVERIFY(live->statusReason().isEmpty());
            QVERIFY(!live->canRetryNow());
        });
        QVERIFY(connected(*live));
        live->sendSnapshot(jpegOf(Qt::white));
        QCOMPARE(live->statusText(), QStringLiteral("Connecting")); // the socket opens
        QTRY_COMPARE(live->statusText(), QStringLiteral("Live"));
        QVERIFY(live->hasCurrentImage());
        m_clock.advance(200);
        live->sendSnapshot(jpegOf(Qt::black)); // on the open socket
        QCOMPARE(live->statusText(), QStringLiteral("Working"));
        QTRY_COMPARE(live->statusText(), QStringLiteral("Live"));
        QCOMPARE(seen, (QStringList{"Connecting", "Live", "Connecting", "Working", "Live",
                                    "Working", "Live"}));
        QCOMPARE(symbols.size(), 3); // each state its own symbol, never colour alone
    }

    // The connection fails after the key arrived; it comes back by itself, and at once with
    // Retry now.
    void connectionTrouble_data()
    {
        QTest::addColumn<bool>("keyRefused");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("reason");
        QTest::newRow("service killed and restarted")
            << false << "Offline, retrying" << "service unreachable";
        QTest::newRow("key refused") << true << "Offline, retrying" << "key refused";
    }
    void connectionTrouble()
    {
        QFETCH(bool, keyRefused);
        QFETCH(QString, text);
        QFETCH(QString, reason);
        LiveImage::Setup setup = setupFor(m_service->baseUrl(), recordStore());
        if (keyRefused)
            setup.realtime.firstRetryDelay = 60s; // only Retry now brings it back in time
        auto live = std::make_unique<LiveImage>(std::move(setup));
        QSignalSpy changed(live.get(), &LiveImage::currentImageChanged);
        QVERIFY(connected(*live));
        if (keyRefused) {
            m_service->options().tokenFailureStatus = 401;
            live->sendSnapshot(jpegOf(Qt::white));
        } else {
            live->sendSnapshot(jpegOf(Qt::white));
            QVERIFY(changed.wait(10000));
            const ServiceOptions options = m_service->options();
            const quint16 port = m_service->port();
            m_service.reset();
            ServiceOptions restarted = options;
            restarted.port = port;
            QTRY_COMPARE(live->statusText(), text);
            QCOMPARE(live->statusReason(), reason);
            m_service = std::make_unique<LocalService>(restarted);
            QVERIFY(m_service->listen());
            // The latest request goes out again on the new socket: a picture, no user action.
            QVERIFY(changed.wait(10000));
            QTRY_COMPARE(live->statusText(), QStringLiteral("Live"));
            return;
        }
        QTRY_COMPARE(live->statusText(), text);
        QCOMPARE(live->statusReason(), reason);
        QVERIFY(live->canRetryNow());
        QTest::qWait(300);
        QCOMPARE(m_service->tokenRequests(), 1);
        m_service->options().tokenFailureStatus.reset();
        live->retryNow();
        QVERIFY(changed.wait(10000));
        QTRY_COMPARE(live->statusText(), QStringLiteral("Live"));
    }

    // The caption is what the picture was made from, not what the field holds now.
    void captionOfEachPicture()
    {
        auto live = session();
        QStringList captions;
        QObject::connect(live.get(), &LiveImage::currentImageChanged, this, [&] {
            captions.append(live->captionPrompt() + QLatin1Char(' ') +
                            QString::number(live->captionStrength()));
        });
        QVERIFY(connected(*live));
        UserDefaults::setPrompt(QStringLiteral("a green tr"));
        live->sendSnapshot(jpegOf(Qt::white));
        QTRY_COMPARE(captions.size(), 1);
        UserDefaults::setPrompt(QStringLiteral("a green tree")); // no picture from it yet
        UserDefaults::setStrength(0.5);
        QTest::qWait(100);
        QCOMPARE(live->captionPrompt(), QStringLiteral("a green tr"));
        m_clock.advance(200);
        live->sendSnapshot(jpegOf(Qt::white));
        QTRY_COMPARE(captions.size(), 2);
        QCOMPARE(captions, (QStringList{"a green tr 0.73", "a green tree 0.5"}));
    }

    // Several requests in flight; an error frame answers one of them.
    void captionsPairedInOrder()
    {
        auto live = session(true);
        QStringList captions;
        QObject::connect(live.get(), &LiveImage::currentImageChanged, this,
                         [&] { captions.append(live->captionPrompt()); });
        QSignalSpy printed(live.get(), &LiveImage::errorPrinted);
        QVERIFY(connected(*live));
        qsizetype frames = 0;
        for (const char *prompt : {"one", "two", "three"}) {
            UserDefaults::setPrompt(QString::fromLatin1(prompt));
            live->sendSnapshot(jpegOf(Qt::white));
            m_clock.advance(200);
            ++frames;
            // Each on the open socket, so none replaces another while it opens.
            QTRY_COMPARE(m_raw->textFrames.size(), frames);
        }
        const QString picture = QStringLiteral("data:image/jpeg;base64,") +
                                QString::fromLatin1(jpegOf(Qt::red).toBase64());
        m_raw->sendText(R"({"type":"x-fal-error","error":"overloaded","reason":"busy"})");
        m_raw->sendText(resultFrame(picture));
        m_raw->sendText(resultFrame(picture));
        QTRY_COMPARE(captions.size(), 2);
        QCOMPARE(captions, (QStringList{"two", "three"}));
        QCOMPARE(printed.count(), 1);
        QCOMPARE(live->statusText(), QStringLiteral("Live"));
    }

    void twoSnapshots50msApart()
    {
        auto live = session();
        QVERIFY(connected(*live));
        UserDefaults::setPrompt(QStringLiteral("first"));
        live->sendSnapshot(jpegOf(Qt::white));
        m_clock.advance(50);
        UserDefaults::setPrompt(QStringLiteral("second"));
        live->sendSnapshot(jpegOf(Qt::black));
        QTRY_COMPARE(m_service->requestsAnswered(), 1);
        QTest::qWait(200);
        QCOMPARE(m_service->receivedFrames().size(), 1);
        QCOMPARE(json::parse(m_service->receivedFrames().first().toStdString()).at("prompt"),
                 json("first"));
    }

    void balanceTravelsWithTheNextSnapshot()
    {
        auto live = session();
        QVERIFY(connected(*live));
        UserDefaults::setStrength(0.25); // moving the slider sends nothing by itself
        QTest::qWait(200);
        QVERIFY(m_service->receivedFrames().isEmpty());
        live->sendSnapshot(jpegOf(Qt::white));
        QTRY_COMPARE(m_service->receivedFrames().size(), 1);
        QCOMPARE(json::parse(m_service->receivedFrames().first().toStdString()).at("strength"),
                 json(0.25));
    }

    void results_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QString>("outcome"); // "kept", "cleared", "printed", "shown"
        QTest::newRow("no images") << QByteArray(R"({"images":[]})") << "kept";
        QTest::newRow("a PNG") << resultFrame(dataUrl("image/png", pngOf(Qt::blue))) << "shown";
        // Decoding an SVG with text in a process without a GUI application would abort it.
        QTest::newRow("an SVG")
            << resultFrame(dataUrl("image/svg+xml",
                                   R"(<svg xmlns="http://www.w3.org/2000/svg" width="8" )"
                                   R"(height="8"><text y="8">hi</text></svg>)"))
            << "printed";
        QTest::newRow("a TIFF named JPEG")
            << resultFrame(dataUrl("image/jpeg", QByteArray("II*\0\x08\0\0\0", 8) +
                                                     QByteArray(64, '\0')))
            << "printed";
        QTest::newRow("a truncated JPEG")
            << resultFrame(dataUrl("image/jpeg", jpegOf(Qt::green).left(40))) << "printed";
        QTest::newRow("unreadable URL")
            << resultFrame("https://127.0.0.1:1/nothing.jpg") << "cleared";
        QTest::newRow("not a URL") << resultFrame("::::") << "cleared";
        QTest::newRow("file URL") << resultFrame("file:///etc/hostname") << "cleared";
        QTest::newRow("plain http off loopback")
            << resultFrame("http://example.invalid/a.jpg") << "cleared";
        QTest::newRow("malformed data URL")
            << resultFrame("data:image/jpeg;base64,@@@@") << "cleared";
        QTest::newRow("service error")
            << QByteArray(R"({"type":"x-fal-error","error":"overloaded","reason":"busy"})")
            << "printed";
        QTest::newRow("undecodable result") << QByteArray(R"({"images":[{"url":1}]})") << "printed";
    }
    void results()
    {
        QFETCH(QByteArray, frame);
        QFETCH(QString, outcome);
        auto live = session(true);
        QSignalSpy changed(live.get(), &LiveImage::currentImageChanged);
        QSignalSpy printed(live.get(), &LiveImage::errorPrinted);
        QVERIFY(connected(*live));
        live->sendSnapshot(jpegOf(Qt::white));
        QTRY_COMPARE(m_raw->textFrames.size(), 1);

        const QByteArray first = jpegOf(Qt::red);
        m_raw->sendText(resultFrame(QStringLiteral("data:image/jpeg;base64,") +
                                    QString::fromLatin1(first.toBase64())));
        QTRY_COMPARE(changed.count(), 1);
        QCOMPARE(*live->currentImage(), first);
        QCOMPARE(live->currentPicture().size(), QSize(16, 16));

        m_raw->sendText(frame);
        if (outcome == QLatin1String("cleared")) {
            QTRY_COMPARE(changed.count(), 2);
            QVERIFY(!live->hasCurrentImage());
        } else if (outcome == QLatin1String("printed")) {
            QTRY_COMPARE(printed.count(), 1);
            QVERIFY(!printed.first().first().toString().contains('\n'));
        } else if (outcome == QLatin1String("shown")) {
            QTRY_COMPARE(changed.count(), 2);
            QVERIFY(*live->currentImage() != first);
            QCOMPARE(live->currentPicture().size(), QSize(8, 8));
        }
        QTest::qWait(300);
        QVERIFY(live->hasCurrentImage() == !live->currentPicture().isNull());
        if (outcome == QLatin1String("shown"))
            return;
        if (outcome != QLatin1String("cleared")) {
            QCOMPARE(changed.count(), 1);
            QCOMPARE(*live->currentImage(), first);
            QCOMPARE(live->currentPicture().size(), QSize(16, 16));
        }
        if (outcome != QLatin1String("printed"))
            QCOMPARE(printed.count(), 0);
    }

    void picturesServedOverHttp()
    {
        m_service->options().imageMode = ServiceOptions::ImageMode::Http;
        auto live = session();
        QSignalSpy changed(live.get(), &LiveImage::currentImageChanged);
        QVERIFY(connected(*live));
        live->sendSnapshot(jpegOf(Qt::white));
        QVERIFY(changed.wait(10000));
        QVERIFY(live->hasCurrentImage());
        QVERIFY(!QImage::fromData(*live->currentImage()).isNull());
    }

    void resultsAppliedInArrivalOrder()
    {
        const QByteArray slow = jpegOf(Qt::red);
        const QByteArray fast1 = jpegOf(Qt::green);
        const QByteArray fast2 = jpegOf(Qt::blue);
        m_raw->files.insert("/slow.jpg", {slow, 400});
        m_raw->files.insert("/fast1.jpg", {fast1, 0});
        m_raw->files.insert("/fast2.jpg", {fast2, 0});
        auto live = session(true);
        QList<QByteArray> shown;
        QObject::connect(live.get(), &LiveImage::currentImageChanged, this,
                         [&] { shown.append(live->currentImageBytes()); });
        QVERIFY(connected(*live));
        live->sendSnapshot(jpegOf(Qt::white));
        QTRY_COMPARE(m_raw->textFrames.size(), 1);
        for (const char *path : {"/slow.jpg", "/fast1.jpg", "/fast2.jpg"})
            m_raw->sendText(resultFrame(m_raw->baseUrl() + QLatin1String(path)));
        QTRY_COMPARE(shown.size(), 3);
        QCOMPARE(shown, (QList<QByteArray>{slow, fast1, fast2}));
        QCOMPARE(*live->currentImage(), fast2);
    }

    void oversizedPictureIsUnreadable()
    {
        m_raw->files.insert("/huge.jpg", {QByteArray(2 * 1024 * 1024, 'x'), 0});
        LiveImage::Setup setup = setupFor(m_raw->baseUrl(), recordStore());
        setup.pictureLimits.maxBytes = 1024 * 1024;
        setup.connectionKey = QStringLiteral("live-huge");
        LiveImage live(std::move(setup));
        QSignalSpy changed(&live, &LiveImage::currentImageChanged);
        QVERIFY(connected(live));
        live.sendSnapshot(jpegOf(Qt::white));
        QTRY_COMPARE(m_raw->textFrames.size(), 1);
        m_raw->sendText(resultFrame(m_raw->baseUrl() + QStringLiteral("/huge.jpg")));
        QTRY_COMPARE(changed.count(), 1);
        QVERIFY(!live.hasCurrentImage());
    }
};

QTEST_GUILESS_MAIN(TestLiveImage)
#include "tst_liveimage.moc"
