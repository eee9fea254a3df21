#include "apikey.h"
#include "liveimage.h"
#include "localservice.h"
#include "hostilepictures.h"
#include "peerthread.h"
#include "rawserver.h"
#include "userdefaults.h"

#include <QBuffer>
#include <QImage>
#include <QtTest>

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

const char *const kRecordName = "6F1D2C3B-0A9E-4D8C-B7A6-5E4F3D2C1B0A";

QByteArray jpegOf(QColor colour, int side = 16)
{
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 100);
    return jpeg;
}

QByteArray pngOf(QColor colour, int width = 8)
{
    QImage image(width, 8, QImage::Format_ARGB32);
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

QByteArray errorFrame(const char *error, const char *reason)
{
    return QByteArray::fromStdString(
        json{{"type", "x-fal-error"}, {"error", error}, {"reason", reason}}.dump());
}

json frameAt(const QList<QByteArray> &frames, qsizetype i)
{
    return json::parse(frames.at(i).toStdString());
}

} // namespace

// Runs against the real record store of the local service and a real Secret Service (the
// test is registered to run inside a private keyring session).
class TestLiveImage : public QObject
{
    Q_OBJECT

    std::unique_ptr<LocalService> m_service;
    std::unique_ptr<RawServer> m_raw;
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

    // Two requests on the raw server's socket, unanswered, in this order.
    bool twoRequestsOut(LiveImage &live)
    {
        if (!QTest::qWaitFor([&] { return live.isConnected(); }, 10000))
            return false;
        live.send(jpegOf(Qt::white), QStringLiteral("first"), 0.5);
        if (!QTest::qWaitFor([&] { return m_raw->textFrames.size() == 1; }, 10000))
            return false;
        live.send(jpegOf(Qt::black), QStringLiteral("second"), 0.5);
        return QTest::qWaitFor([&] { return m_raw->textFrames.size() == 2; }, 10000);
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
        QTRY_VERIFY(live->isConnected());
        live->send(jpegOf(Qt::white), QStringLiteral("Moon on a sea"), 0.73);
        QVERIFY(changed.wait(10000));
        QVERIFY(live->hasCurrentImage());
        QCOMPARE(QImage::fromData(*live->currentImage()).size(), QSize(16, 16));
        const json sent = frameAt(m_service->receivedFrames(), 0);
        QCOMPARE(sent.at("prompt").get<std::string>(), std::string("Moon on a sea"));
        QCOMPARE(sent.at("strength").get<double>(), 0.73);
        QCOMPARE(sent.at("seed").get<qint64>(), 6252023);
        QCOMPARE(live->caption(), (LiveImage::Request{"Moon on a sea", 0.73, 6252023, false}));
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
        QTRY_COMPARE(live->statusText(), QStringLiteral("Offline, retrying"));
        QCOMPARE(live->statusReason(), QStringLiteral("key not found"));
        QVERIFY(!live->isConnected());
        live->send(jpegOf(Qt::white), QStringLiteral("kept"), 0.5); // kept, not sent

        // The record is mended; "Retry now" does not wait for the next attempt (a missing key
        // is not asked for every second).
        m_service->options().recordKeyValue.reset();
        QCOMPARE(m_service->recordLookups(), 1);
        QVERIFY(live->canRetryNow());
        live->retryNow();
        QTRY_COMPARE(m_service->receivedFrames().size(), 1);
        QCOMPARE(m_service->recordLookups(), 2);
        QCOMPARE(m_service->tokenRequests(), 1);
        QCOMPARE(frameAt(m_service->receivedFrames(), 0).at("prompt"), json("kept"));
        QCOMPARE(printed.count(), 0);
    }

    // A drawing on screen before the key arrives gets its picture; of several changes made
    // meanwhile, only the newest goes out.
    void newestSnapshotWaitsForTheConnection()
    {
        auto live = session();
        QSignalSpy changed(live.get(), &LiveImage::currentImageChanged);
        const QByteArray latest = jpegOf(Qt::black);
        live->send(jpegOf(Qt::white), QStringLiteral("older"), 0.2);
        live->send(latest, QStringLiteral("newest"), 0.8);
        QVERIFY(changed.wait(10000)); // with no further call
        QCOMPARE(m_service->receivedFrames().size(), 1);
        const json sent = frameAt(m_service->receivedFrames(), 0);
        QCOMPARE(QString::fromStdString(sent.at("image_url").get<std::string>()),
                 jpegDataUrl(latest));
        QCOMPARE(live->captionPrompt(), QStringLiteral("newest"));
        QCOMPARE(live->captionStrength(), 0.8);
    }

    // The record store is down at launch and comes up later: the key, the connection and the
    // picture of the drawing on screen follow with no user action.
    void keyArrivesWhenTheRecordStoreComesUp()
    {
        const RecordStoreConfig record = recordStore();
        const quint16 port = m_service->port();
        const QString base = m_service->baseUrl();
        m_service.reset(); // nothing listens on that port now
        LiveImage::Setup setup = setupFor(base, record);
        auto attempts = std::make_shared<std::atomic<int>>(0);
        setup.fetchKey = [attempts, fetch = setup.fetchKey](auto done, auto failed) {
            ++*attempts;
            fetch(std::move(done), std::move(failed));
        };
        auto live = std::make_unique<LiveImage>(std::move(setup));
        QStringList seen{live->statusText()};
        QObject::connect(live.get(), &LiveImage::statusChanged, this, [&] {
            seen.append(live->statusText() + QLatin1Char('/') + live->statusReason());
        });
        live->send(jpegOf(Qt::white), QStringLiteral("on screen"), 0.5);
        QTRY_COMPARE(live->statusText(), QStringLiteral("Offline, retrying"));
        QCOMPARE(live->statusReason(), QStringLiteral("service unreachable"));
        QVERIFY(live->canRetryNow());
        QTRY_VERIFY(*attempts >= 3); // several attempts, one status change

        ServiceOptions options;
        options.recordName = QString::fromLatin1(kRecordName);
        options.port = port;
        m_service = std::make_unique<LocalService>(options);
        QVERIFY2(m_service->listen(), qPrintable(m_service->errorString()));
        QSignalSpy changed(live.get(), &LiveImage::currentImageChanged);
        QVERIFY(changed.wait(10000));
        QVERIFY(live->hasCurrentImage());
        QTRY_COMPARE(live->statusText(), QStringLiteral("Live"));
        QCOMPARE(seen, (QStringList{"Connecting", "Offline, retrying/service unreachable",
                                    "Live/", "Connecting/", "Working/", "Live/"}));
    }

    // Scripts of what the user and the service do, and every status the badge shows on the
    // way. Steps: "send X" (a change), "frame" (wait for the next request at the service),
    // "picture", "error R" (an x-fal-error with reason R), "superseded", "close" (a clean
    // close by the service), "vanish" (the service's end of the socket dies), "retry",
    // "until S" (wait for the status S).
    void statusSequences_data()
    {
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<QStringList>("seen");
        QTest::newRow("answered") << QStringList{"send a", "frame", "picture", "until Live"}
                                  << QStringList{"Connecting", "Live", "Connecting", "Working",
                                                 "Live"};
        QTest::newRow("a service error stays until the next picture")
            << QStringList{"send a",
                           "frame",
                           "error model exploded",
                           "until Service error · model exploded",
                           "send b",
                           "frame",
                           "picture",
                           "until Live"}
            << QStringList{
                   "Connecting", "Live", "Connecting", "Working", "Service error · model exploded",
                   "Live"};
        QTest::newRow("a superseded request ends quietly")
            << QStringList{"send a",     "frame",   "send b",    "frame",
                           "superseded", "picture", "until Live"}
            << QStringList{"Connecting", "Live", "Connecting", "Working", "Live"};
        QTest::newRow("a silent service, then Retry now")
            << QStringList{"send a",    "frame", "until No answer from the service",
                           "retry",     "frame", "picture",
                           "until Live"}
            << QStringList{
                   "Connecting", "Live",    "Connecting", "Working", "No answer from the service",
                   "Connecting", "Working", "Live"};
        QTest::newRow("a clean close while working")
            << QStringList{"send a", "frame", "close", "until Live"}
            << QStringList{"Connecting", "Live", "Connecting", "Working", "Live"};
        QTest::newRow("the connection lost while working")
            << QStringList{"send a", "frame", "vanish", "frame", "picture", "until Live"}
            << QStringList{"Connecting",
                           "Live",
                           "Connecting",
                           "Working",
                           "Offline, retrying · service unreachable",
                           "Working",
                           "Live"};
    }
    void statusSequences()
    {
        QFETCH(QStringList, script);
        QFETCH(QStringList, seen);
        LiveImage::Setup setup = setupFor(m_raw->baseUrl(), recordStore());
        setup.answerTimeout = 400ms;
        LiveImage live(std::move(setup));
        const auto shown = [&live] {
            return live.statusReason().isEmpty()
                       ? live.statusText()
                       : live.statusText() + QStringLiteral(" · ") + live.statusReason();
        };
        QStringList statuses{shown()};
        bool workingWithNothingOut = false;
        QObject::connect(&live, &LiveImage::statusChanged, this, [&] {
            statuses.append(shown());
            if (live.statusText() == u"Working" && !live.awaitingAnswer())
                workingWithNothingOut = true;
        });
        QTRY_VERIFY(live.isConnected());
        qsizetype frames = 0;
        int picture = 0;
        for (const QString &step : std::as_const(script)) {
            const QString argument = step.section(' ', 1);
            if (step.startsWith(u"send ")) {
                live.send(jpegOf(Qt::white), argument, 0.5);
            } else if (step == u"frame") {
                ++frames;
                QTRY_COMPARE(m_raw->textFrames.size(), frames);
            } else if (step == u"picture") {
                m_raw->sendText(resultFrame(dataUrl("image/png", pngOf(Qt::red, 8 + ++picture))));
            } else if (step.startsWith(u"error ")) {
                m_raw->sendText(errorFrame("engine_failed", qPrintable(argument)));
            } else if (step == u"superseded") {
                m_raw->sendText(errorFrame("superseded", "a newer request came"));
            } else if (step == u"close") {
                m_raw->sendClose(1000);
            } else if (step == u"vanish") {
                m_raw->vanish();
            } else if (step == u"retry") {
                QVERIFY(live.canRetryNow());
                live.retryNow();
            } else if (step.startsWith(u"until ")) {
                QTRY_COMPARE(shown(), argument);
            } else {
                QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
            }
        }
        QCOMPARE(statuses, seen);
        QVERIFY(!workingWithNothingOut);
        QVERIFY(!live.awaitingAnswer());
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
        // Past the decoding budget: refused in a few milliseconds, not minutes and gigabytes.
        QTest::newRow("a scan bomb")
            << resultFrame(dataUrl("image/jpeg", hostile::scanBomb(1024, 3000))) << "printed";
        QTest::newRow("a JPEG declaring 65500²")
            << resultFrame(dataUrl("image/jpeg", hostile::jpegDeclaring(65500, 65500)))
            << "printed";
        QTest::newRow("a PNG declaring 8000²")
            << resultFrame(dataUrl("image/png", hostile::pngDeclaring(8000, 8000))) << "printed";
        QTest::newRow("unreadable URL")
            << resultFrame("https://127.0.0.1:1/nothing.jpg") << "cleared";
        QTest::newRow("not a URL") << resultFrame("::::") << "cleared";
        QTest::newRow("file URL") << resultFrame("file:///etc/hostname") << "cleared";
        QTest::newRow("plain http off loopback")
            << resultFrame("http://example.invalid/a.jpg") << "cleared";
        QTest::newRow("malformed data URL")
            << resultFrame("data:image/jpeg;base64,@@@@") << "cleared";
        QTest::newRow("service error") << errorFrame("overloaded", "busy") << "printed";
        QTest::newRow("undecodable result") << QByteArray(R"({"images":[{"url":1}]})") << "printed";
    }
    void results()
    {
        QFETCH(QByteArray, frame);
        QFETCH(QString, outcome);
        auto live = session(true);
        QSignalSpy changed(live.get(), &LiveImage::currentImageChanged);
        QSignalSpy printed(live.get(), &LiveImage::errorPrinted);
        QVERIFY(twoRequestsOut(*live));

        const QByteArray first = jpegOf(Qt::red);
        m_raw->sendText(resultFrame(dataUrl("image/jpeg", first)));
        QTRY_COMPARE(changed.count(), 1);
        QCOMPARE(*live->currentImage(), first);
        QCOMPARE(live->currentPicture().size(), QSize(16, 16));
        QCOMPARE(live->captionPrompt(), QStringLiteral("first"));

        m_raw->sendText(frame);
        QTRY_VERIFY(!live->awaitingAnswer() && live->picturesBeingRead() == 0);
        if (outcome == QLatin1String("cleared")) {
            QCOMPARE(changed.count(), 2);
            QVERIFY(!live->hasCurrentImage());
        } else if (outcome == QLatin1String("shown")) {
            QCOMPARE(changed.count(), 2);
            QVERIFY(*live->currentImage() != first);
            QCOMPARE(live->currentPicture().size(), QSize(8, 8));
            QCOMPARE(live->captionPrompt(), QStringLiteral("second"));
        } else {
            QCOMPARE(changed.count(), 1);
            QCOMPARE(*live->currentImage(), first);
            QCOMPARE(live->currentPicture().size(), QSize(16, 16));
            QCOMPARE(live->captionPrompt(), QStringLiteral("first"));
        }
        QCOMPARE(printed.count(), outcome == QLatin1String("printed") ? 1 : 0);
        if (outcome == QLatin1String("printed"))
            QVERIFY(!printed.first().first().toString().contains('\n'));
        QVERIFY(live->hasCurrentImage() == !live->currentPicture().isNull());
    }

    void picturesDecodedForTheirSquare_data()
    {
        QTest::addColumn<int>("pictureSide");
        QTest::addColumn<QSize>("decoded");
        QTest::newRow("whole") << 0 << QSize(1024, 1024);
        QTest::newRow("a 192 px square") << 192 << QSize(256, 256);
        QTest::newRow("a 512 px square") << 512 << QSize(512, 512);
        QTest::newRow("a square as large as the picture") << 1024 << QSize(1024, 1024);
    }
    void picturesDecodedForTheirSquare()
    {
        QFETCH(int, pictureSide);
        QFETCH(QSize, decoded);
        auto live = session(true);
        live->setPictureSide(pictureSide);
        QSignalSpy changed(live.get(), &LiveImage::currentImageChanged);
        QVERIFY(twoRequestsOut(*live));
        const QByteArray large = jpegOf(Qt::darkGreen, 1024);
        m_raw->sendText(resultFrame(dataUrl("image/jpeg", large)));
        QTRY_COMPARE(changed.count(), 1);
        QCOMPARE(live->currentPicture().size(), decoded);
        QCOMPARE(*live->currentImage(), large); // saving takes the bytes as they came
    }

    void picturesServedOverHttp()
    {
        m_service->options().imageMode = ServiceOptions::ImageMode::Http;
        auto live = session();
        QSignalSpy changed(live.get(), &LiveImage::currentImageChanged);
        QTRY_VERIFY(live->isConnected());
        live->send(jpegOf(Qt::white), QStringLiteral("over http"), 0.5);
        QVERIFY(changed.wait(10000));
        QVERIFY(live->hasCurrentImage());
        QVERIFY(!QImage::fromData(*live->currentImage()).isNull());
    }

    // A picture fetched by URL does not hold back a newer one, and never overwrites it.
    void newestPictureWins()
    {
        const QByteArray slow = jpegOf(Qt::red);
        m_raw->files.insert("/slow.jpg", {slow, 400});
        auto live = session(true);
        QList<QByteArray> shown;
        QObject::connect(live.get(), &LiveImage::currentImageChanged, this,
                         [&] { shown.append(live->currentImageBytes()); });
        QVERIFY(twoRequestsOut(*live));
        const QByteArray inline_ = pngOf(Qt::green);
        m_raw->sendText(resultFrame(m_raw->baseUrl() + QStringLiteral("/slow.jpg")));
        m_raw->sendText(resultFrame(dataUrl("image/png", inline_)));
        QTRY_COMPARE(shown.size(), 1);
        QCOMPARE(shown.first(), inline_);
        QCOMPARE(live->captionPrompt(), QStringLiteral("second"));
        // The slow one has been read and decoded by now, and dropped.
        QTRY_COMPARE(live->picturesBeingRead(), 0);
        QCOMPARE(shown, QList<QByteArray>{inline_});
        QCOMPARE(*live->currentImage(), inline_);
    }

    void oversizedPictureIsUnreadable()
    {
        m_raw->files.insert("/huge.jpg", {QByteArray(2 * 1024 * 1024, 'x'), 0});
        LiveImage::Setup setup = setupFor(m_raw->baseUrl(), recordStore());
        setup.pictureLimits.maxBytes = 1024 * 1024;
        LiveImage live(std::move(setup));
        QSignalSpy changed(&live, &LiveImage::currentImageChanged);
        QTRY_VERIFY(live.isConnected());
        live.send(jpegOf(Qt::white), QStringLiteral("huge"), 0.5);
        QTRY_COMPARE(m_raw->textFrames.size(), 1);
        m_raw->sendText(resultFrame(m_raw->baseUrl() + QStringLiteral("/huge.jpg")));
        QTRY_COMPARE(changed.count(), 1);
        QVERIFY(!live.hasCurrentImage());
    }

    // Measured where the frames arrive, while the session's thread is kept busy between
    // changes: two frames never reach the peer less than the interval apart, and the newest
    // change goes out last.
    void frameGapsAtThePeer_data()
    {
        QTest::addColumn<int>("changes");
        QTest::addColumn<int>("spacingMs"); // the event loop runs between changes
        QTest::addColumn<int>("busyMs");    // then the thread is busy, running nothing
        QTest::newRow("keys 10 ms apart") << 30 << 10 << 0;
        QTest::newRow("strokes 30 ms apart, 50 ms busy") << 12 << 30 << 50;
        QTest::newRow("long busy stretches") << 6 << 0 << 200;
        QTest::newRow("busy just under the interval") << 10 << 5 << 120;
    }
    void frameGapsAtThePeer()
    {
        QFETCH(int, changes);
        QFETCH(int, spacingMs);
        QFETCH(int, busyMs);
        PeerThread peer;
        LiveImage::Setup setup;
        setup.fetchKey = [](auto done, auto) {
            done(QStringLiteral("peer-key"));
        };
        setup.endpoints.restBase = QUrl(peer.baseUrl());
        setup.endpoints.realtimeBase = QUrl(peer.wsBaseUrl());
        setup.connectionKey = QStringLiteral("live-%1").arg(++m_sessions);
        LiveImage live(std::move(setup));
        QTRY_VERIFY(live.isConnected());
        live.send(jpegOf(Qt::white), QStringLiteral("open"), 0.5);
        QTRY_VERIFY(peer.arrived("open"));
        QTRY_VERIFY(!live.awaitingAnswer());

        const QByteArray jpeg = jpegOf(Qt::gray);
        for (int i = 0; i < changes; ++i) {
            live.send(jpeg, QStringLiteral("change %1").arg(i), 0.5);
            runEventsFor(spacingMs);
            keepBusyFor(busyMs);
        }
        const std::string last = "change " + std::to_string(changes - 1);
        QTRY_VERIFY(peer.arrived(last));
        QCOMPARE(peer.arrivals().back().prompt, last);
        const double gap = peer.minGapMs();
        // The kernel's clock may be slewed by a few parts in ten thousand.
        QVERIFY2(gap > 127.9, qPrintable(QStringLiteral("%1 ms").arg(gap)));
    }

    void closingTheSessionClosesItsConnection()
    {
        auto live = session(true);
        QTRY_VERIFY(live->isConnected());
        live->send(jpegOf(Qt::white), QStringLiteral("x"), 0.5);
        QTRY_COMPARE(m_raw->textFrames.size(), 1);
        QCOMPARE(m_raw->webSockets.size(), 1);
        live.reset();
        QTRY_COMPARE(m_raw->webSockets.first()->state(), QAbstractSocket::UnconnectedState);
    }
};

QTEST_GUILESS_MAIN(TestLiveImage)
#include "tst_liveimage.moc"
