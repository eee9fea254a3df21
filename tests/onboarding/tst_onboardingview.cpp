#include "onboardingconfiguration.h"
#include "onboardingcoordinator.h"
#include "symbolicon.h"
#include "userdefaults.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QPalette>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

#include <memory>

Q_IMPORT_QML_PLUGIN(Sketchmind_OnboardingPlugin)
Q_IMPORT_QML_PLUGIN(Sketchmind_SymbolsPlugin)

namespace {

const QUrl kPage(QStringLiteral("qrc:/qt/qml/Sketchmind/Onboarding/OnboardingView.qml"));
const QUrl kContact(QStringLiteral("https://example.org/contact"));

QPalette darkPalette()
{
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(28, 28, 30));
    palette.setColor(QPalette::WindowText, Qt::white);
    return palette;
}

// A page item's rectangle in window coordinates.
QRectF sceneRect(const QQuickItem *item)
{
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

// Every item below root in the visual tree (Repeater rows have no QObject parent to find).
template <typename T> QList<T *> itemsOfType(QQuickItem *root)
{
    QList<T *> found;
    for (QQuickItem *item : root->childItems()) {
        if (auto *match = qobject_cast<T *>(item))
            found << match;
        found << itemsOfType<T>(item);
    }
    return found;
}

} // namespace

// Receives what Qt.openUrlExternally() would hand to the desktop.
class UrlSink : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> opened;

public slots:
    void open(const QUrl &url) { opened << url; }
};

class TestOnboardingView : public QObject
{
    Q_OBJECT

public:
    static void initMain() { QQuickWindow::setGraphicsApi(QSGRendererInterface::Software); }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void showsConfiguredPage_data();
    void showsConfiguredPage();
    void continueStoresFalseThenCloses_data();
    void continueStoresFalseThenCloses();
    void learnMoreOpensContactPage();
    void noContactPageHidesLink();

private:
    // Loads the page in a shown window of the given size; null (and a failure) on any error.
    // The page with the application's contact page given to it.
    std::unique_ptr<QQuickView> load(QSize size, const QUrl &contactUrl = kContact);
    template <typename T = QQuickItem> T *child(QQuickView *view, const char *objectName);

    QTemporaryDir m_dirs;
    QPalette m_palette;
    UrlSink m_urls;
};

void TestOnboardingView::initTestCase()
{
    QVERIFY(m_dirs.isValid());
    // Before the first QSettings: Qt reads the folder once per process.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dirs.filePath(QStringLiteral("config"))));
    m_palette = QGuiApplication::palette();
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &m_urls, "open");
}

void TestOnboardingView::cleanupTestCase()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

void TestOnboardingView::init()
{
    // Any warning (a QML binding error, a missing import, a failed image) fails the test.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    QVERIFY(UserDefaults::removeValue(QString::fromLatin1(UserDefaults::isOnboardingKey)));
    m_urls.opened.clear();
}

void TestOnboardingView::cleanup()
{
    QGuiApplication::setPalette(m_palette);
}

std::unique_ptr<QQuickView> TestOnboardingView::load(QSize size, const QUrl &contactUrl)
{
    auto view = std::make_unique<QQuickView>();
    view->engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
    view->setInitialProperties({{QStringLiteral("contactUrl"), contactUrl}});
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->resize(size);
    view->setSource(kPage);
    if (view->status() != QQuickView::Ready) {
        QString errors;
        for (const QQmlError &error : view->errors())
            errors += error.toString() + u'\n';
        qCritical("%s", qPrintable(errors));
        return nullptr;
    }
    view->show();
    if (!QTest::qWaitForWindowExposed(view.get()))
        return nullptr;
    return view;
}

template <typename T> T *TestOnboardingView::child(QQuickView *view, const char *objectName)
{
    return view->rootObject()->findChild<T *>(QString::fromLatin1(objectName));
}

void TestOnboardingView::showsConfiguredPage_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("fitsWithoutScrolling");

    QTest::newRow("light, tablet portrait") << false << QSize(820, 1180) << true;
    QTest::newRow("light, landscape window") << false << QSize(1280, 800) << true;
    QTest::newRow("light, phone") << false << QSize(390, 844) << true;
    QTest::newRow("light, short window") << false << QSize(900, 480) << false;
    QTest::newRow("dark, tablet portrait") << true << QSize(820, 1180) << true;
    QTest::newRow("dark, landscape window") << true << QSize(1280, 800) << true;
}

void TestOnboardingView::showsConfiguredPage()
{
    QFETCH(bool, dark);
    QFETCH(QSize, size);
    QFETCH(bool, fitsWithoutScrolling);

    if (dark)
        QGuiApplication::setPalette(darkPalette());
    const auto view = load(size);
    QVERIFY(view);
    const OnboardingConfiguration expected;
    QCOMPARE(expected.isDark(), dark);

    QCOMPARE(child(view.get(), "firstTitle")->property("text").toString(),
             QStringLiteral("Welcome to"));
    QCOMPARE(child(view.get(), "secondTitle")->property("text").toString(),
             QStringLiteral("Skribbo AI"));
    QCOMPARE(child(view.get(), "secondTitle")->property("color").value<QColor>(),
             expected.secondTitleColor());
    QVERIFY(child(view.get(), "appIcon")->isVisible());
    QVERIFY(child(view.get(), "learnMore")->isVisible());

    // Three feature rows and the notice, each symbol found and drawn.
    const QList<SymbolIcon *> symbols = itemsOfType<SymbolIcon>(view->rootObject());
    QCOMPARE(symbols.size(), 4);
    for (const SymbolIcon *symbol : symbols)
        QVERIFY2(symbol->isValid(), qPrintable(symbol->name()));

    // Everything can be reached: the button is whole inside the window, and the content above
    // it either fits or scrolls.
    const QQuickItem *button = child(view.get(), "continueButton");
    const QRectF buttonRect = sceneRect(button);
    QVERIFY2(QRectF(QPointF(0, 0), size).contains(buttonRect),
             qPrintable(QStringLiteral("button at %1,%2 %3x%4")
                            .arg(buttonRect.x())
                            .arg(buttonRect.y())
                            .arg(buttonRect.width())
                            .arg(buttonRect.height())));
    QVERIFY(buttonRect.width() <= 520);
    const QQuickItem *scroller = child(view.get(), "onboardingScroller");
    QCOMPARE(!scroller->property("interactive").toBool(), fitsWithoutScrolling);
    const QQuickItem *body = child(view.get(), "onboardingBody");
    if (fitsWithoutScrolling)
        QVERIFY(sceneRect(body).bottom() <= sceneRect(scroller).bottom());
    else
        QVERIFY(scroller->property("contentHeight").toReal() >= body->y() + body->height());

    const QImage frame = view->grabWindow();
    // The software renderer's grab is in device pixels but may not say so.
    const qreal scale = qreal(frame.width()) / view->width();
    QCOMPARE(frame.pixelColor(2, 2), expected.backgroundColor());
    const QPointF insideButton = buttonRect.topLeft() + QPointF(20, buttonRect.height() / 2);
    QCOMPARE(frame.pixelColor((insideButton * scale).toPoint()),
             expected.continueBackgroundColor());

    // SKETCHMIND_SCREENSHOTS=<folder> keeps a picture of each layout to look at.
    const QString shots = qEnvironmentVariable("SKETCHMIND_SCREENSHOTS");
    if (!shots.isEmpty()) {
        QString name = QString::fromLatin1(QTest::currentDataTag());
        name.replace(QLatin1String(", "), QLatin1String("-")).replace(u' ', u'-');
        QVERIFY(frame.save(shots + QStringLiteral("/onboarding-") + name + QStringLiteral(".png")));
    }
}

void TestOnboardingView::continueStoresFalseThenCloses_data()
{
    QTest::addColumn<QString>("how");

    QTest::newRow("click") << "click";
    QTest::newRow("return key") << "return";
    QTest::newRow("space key") << "space";
}

void TestOnboardingView::continueStoresFalseThenCloses()
{
    QFETCH(QString, how);

    const auto view = load(QSize(820, 1180));
    QVERIFY(view);
    QVERIFY(UserDefaults::isOnboarding());
    auto *coordinator = view->rootObject()->findChild<OnboardingCoordinator *>();
    QVERIFY(coordinator);
    QList<std::optional<bool>> storedAtDismiss;
    connect(coordinator, &OnboardingCoordinator::dismissRequested, this, [&] {
        storedAtDismiss << UserDefaults::boolValue(
            QString::fromLatin1(UserDefaults::isOnboardingKey));
    });
    QSignalSpy finished(view->rootObject(), SIGNAL(finished()));

    const QQuickItem *button = child(view.get(), "continueButton");
    const QPoint centre = sceneRect(button).center().toPoint();
    if (how == u"click") {
        QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, centre);
    } else {
        view->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(view.get()));
        QTRY_VERIFY(button->hasActiveFocus());
        QTest::keyClick(view.get(), how == u"return" ? Qt::Key_Return : Qt::Key_Space);
    }

    QCOMPARE(storedAtDismiss, QList<std::optional<bool>>{false});
    // The page closes with its animation, not at once; then it tells its presenter.
    QCOMPARE(finished.size(), 0);
    QVERIFY(view->rootObject()->property("dismissing").toBool());
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 2000);
    QVERIFY(view->rootObject()->property("dismissing").toBool());

    // A page on its way out takes no second tap.
    QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, centre);
    QCOMPARE(storedAtDismiss.size(), 1);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(UserDefaults::isOnboarding(), false);
}

void TestOnboardingView::learnMoreOpensContactPage()
{
    const auto view = load(QSize(820, 1180));
    QVERIFY(view);
    const QQuickItem *link = child(view.get(), "learnMore");
    QCOMPARE(link->property("text").toString(), QStringLiteral("Learn more..."));

    QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier,
                      sceneRect(link).center().toPoint());
    QCOMPARE(m_urls.opened, QList<QUrl>{kContact});
    // Opening the page does not end the onboarding.
    QVERIFY(UserDefaults::isOnboarding());
    QVERIFY(!view->rootObject()->property("dismissing").toBool());
}

void TestOnboardingView::noContactPageHidesLink()
{
    const auto view = load(QSize(820, 1180), QUrl(QStringLiteral("file:///etc/passwd")));
    QVERIFY(view);
    const QQuickItem *link = child(view.get(), "learnMore");
    QVERIFY(!link->isVisible());
    QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier,
                      sceneRect(link).center().toPoint());
    QVERIFY(m_urls.opened.isEmpty());
}

QTEST_MAIN(TestOnboardingView)
#include "tst_onboardingview.moc"
