#include "canvasview.h"
#include "drawingactions.h"
#include "drawingcanvasview.h"
#include "drawingcanvasviewmodel.h"
#include "drawingtesthelpers.h"
#include "toolpicker.h"

#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QQuickWindow>
#include <QRandomGenerator>
#include <QUndoStack>
#include <QUrl>
#include <QtEndian>
#include <QtTest>

#include <memory>

namespace {

// The two drawings the child process of killDuringSaveKeepsAWholeDrawing alternates
// between: megabytes each, so a kill often lands in the middle of a write.
Drawing bigDrawingA()
{
    return makeDrawing(3000, 768, 40);
}
Drawing bigDrawingB()
{
    return makeDrawing(2000, 768, 50);
}

// Child process: save A and B alternately until killed.
int saveForever()
{
    const Drawing a = bigDrawingA(), b = bigDrawingB();
    DrawingCanvasViewModel viewModel(nullptr);
    for (quint64 i = 0;; ++i)
        viewModel.saveDrawing(i % 2 ? b : a, DrawingCanvasViewModel::drawingFileName);
}

// The application's drawing part as the screen sets it up: a zero-size canvas given to the
// document, the screen's undo stack, and a bridge in a window.
struct Screen
{
    // By default as large as the document: a point on screen is a pixel of the snapshot.
    explicit Screen(QSize size = QSize(768, 768), bool showTools = true)
    {
        auto *canvas = new CanvasView;
        viewModel = std::make_unique<DrawingCanvasViewModel>(canvas);
        canvas->setUndoStack(&undoStack);
        actions.setViewModel(viewModel.get());
        actions.setUndoStack(&undoStack);
        window.resize(qMax(size.width(), 1), qMax(size.height(), 1));
        window.show();
        bridge = new DrawingCanvasView(window.contentItem());
        bridge->setSize(size);
        bridge->setShowTools(showTools);
    }
    void install() { bridge->setViewModel(viewModel.get()); }
    void reinstall()
    {
        delete bridge;
        bridge = new DrawingCanvasView(window.contentItem());
        bridge->setSize(window.size());
        bridge->setShowTools(true);
        install();
    }
    CanvasView *canvas() const { return viewModel->canvasView(); }

    void drag(QPoint from, QPoint to)
    {
        QTest::mousePress(&window, Qt::LeftButton, {}, from);
        QTest::mouseMove(&window, (from + to) / 2);
        QTest::mouseRelease(&window, Qt::LeftButton, {}, to);
    }

    QUndoStack undoStack;
    DrawingActions actions;
    QQuickWindow window;
    std::unique_ptr<DrawingCanvasViewModel> viewModel;
    DrawingCanvasView *bridge = nullptr;
};

std::optional<Drawing> fileDrawing(const TemporaryHome &home)
{
    return Drawing::fromData(readFile(home.drawingFile()));
}

QString savedLine(const TemporaryHome &home)
{
    return QStringLiteral("Drawing saved successfully to ") +
           QUrl::fromLocalFile(home.drawingFile()).toString();
}

QImage snapshotImage(const DrawingCanvasViewModel &viewModel)
{
    if (!viewModel.hasDrawingData() || !viewModel.drawingDataBytes().startsWith("\xFF\xD8\xFF"))
        return QImage();
    return QImage::fromData(viewModel.drawingDataBytes(), "JPG");
}

bool isDark(QRgb pixel)
{
    return qGray(pixel) < 64;
}

bool isAllWhite(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 250)
                return false;
    return true;
}

} // namespace

class TestDrawingDocument : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void firstStartWithoutFile();
    void restartRestoresDrawing();
    // Always the request size, showing the whole drawing, whatever the canvas's size.
    void snapshotIsTheWholeDocumentAtAnySize_data();
    void snapshotIsTheWholeDocumentAtAnySize();
    void clearGivesEmptySquareAndEmptyFile();
    void badFileNeverCrashesOrBlocksSaving_data();
    // An unreadable drawing file is kept aside, never overwritten.
    void badFileNeverCrashesOrBlocksSaving();
    void oversizedFileIsNotRead();
    void unwritableLocationsAreReported();
    void snapshotsWithoutACanvasOnScreen();
    void version1FileOpensWhereItWasDrawn();
    void undoAndRedoRunOnLaterTurn();
    void clearThenUndoBringsStrokesBack();
    void reinstalledBridgeResetsTool();
    void toolPickerIsShownNeverHidden();
    void killDuringSaveKeepsAWholeDrawing();

private:
    std::unique_ptr<TemporaryHome> m_home;
};

void TestDrawingDocument::init()
{
    m_home = std::make_unique<TemporaryHome>();
}

void TestDrawingDocument::cleanup()
{
    m_home.reset();
}

void TestDrawingDocument::firstStartWithoutFile()
{
    StdoutCapture out;
    Screen screen;
    QCOMPARE(out.lines(), QStringList{"Error loading drawing: No such file or directory"});
    QVERIFY(!screen.viewModel->hasDrawingData());
    QCOMPARE(screen.canvas()->backgroundColor(), QColor(Qt::white));

    QSignalSpy published(screen.viewModel.get(), &DrawingCanvasViewModel::drawingDataChanged);
    screen.install();
    QVERIFY(QTest::qWaitForWindowExposed(&screen.window));
    QTest::qWait(20);
    QCOMPARE(screen.canvas()->strokeCount(), 0);
    QCOMPARE(published.count(), 0);
    QVERIFY(!QFile::exists(m_home->drawingFile()));
    QCOMPARE(out.lines().size(), 1);

    // Snapshot and save wait for a later turn of the event loop.
    screen.canvas()->replaceDrawing(Drawing{{makeStroke({QPoint(100, 100), QPoint(300, 300)})}},
                                    QStringLiteral("Paste"));
    QVERIFY(!QFile::exists(m_home->drawingFile()));
    QCOMPARE(published.count(), 0);
    QTRY_COMPARE(published.count(), 1);

    const QImage snapshot = snapshotImage(*screen.viewModel);
    QCOMPARE(snapshot.size(), QSize(768, 768));
    QVERIFY(isDark(snapshot.pixel(200, 200)));
    QCOMPARE(qGray(snapshot.pixel(500, 100)), 255);
    QVERIFY(fileDrawing(*m_home) == screen.canvas()->drawing());
    QCOMPARE(readFile(m_home->drawingFile()), screen.canvas()->drawing().dataRepresentation());

    // The save (writer thread) and the bridge's refusal of the snapshot come in either order.
    QTRY_COMPARE(out.lines().size(), 3);
    QVERIFY(out.lines().contains(savedLine(*m_home)));
    QVERIFY(out.lines().contains("Error:  not a Sketchmind drawing (no drawing header)"));
}

void TestDrawingDocument::restartRestoresDrawing()
{
    Drawing drawn;
    {
        Screen first;
        first.install();
        first.drag(QPoint(50, 50), QPoint(250, 60));
        first.drag(QPoint(50, 400), QPoint(400, 400));
        drawn = first.canvas()->drawing();
        QTRY_VERIFY(fileDrawing(*m_home) == drawn);
    }

    StdoutCapture out;
    Screen screen;
    QCOMPARE(screen.viewModel->drawingDataBytes(), readFile(m_home->drawingFile()));
    QSignalSpy published(screen.viewModel.get(), &DrawingCanvasViewModel::drawingDataChanged);
    screen.install();
    // Decoded and drawn off the GUI thread: the strokes come a moment later.
    QTRY_VERIFY(screen.canvas()->drawing() == drawn);
    QCOMPARE(screen.undoStack.count(), 0);

    QTRY_COMPARE(published.count(), 1);
    const QImage snapshot = snapshotImage(*screen.viewModel);
    QVERIFY(isDark(snapshot.pixel(150, 55)));
    QVERIFY(isDark(snapshot.pixel(200, 400)));
    QTRY_COMPARE(out.lines().size(), 2);
    QVERIFY(out.lines().contains(savedLine(*m_home)));
    QVERIFY(out.lines().contains("Error:  not a Sketchmind drawing (no drawing header)"));
    // The restored drawing is written back unchanged.
    QVERIFY(fileDrawing(*m_home) == drawn);
    QVERIFY(screen.canvas()->drawing() == drawn);
}

void TestDrawingDocument::snapshotIsTheWholeDocumentAtAnySize_data()
{
    QTest::addColumn<QSize>("drawnAt");
    QTest::addColumn<QSize>("shownAt");
    QTest::newRow("tiny, then huge") << QSize(40, 40) << QSize(1600, 1600);
    QTest::newRow("small window, then default") << QSize(282, 282) << QSize(572, 572);
    QTest::newRow("default, then small window") << QSize(572, 572) << QSize(282, 282);
    QTest::newRow("wide, then tall") << QSize(800, 600) << QSize(600, 800);
    QTest::newRow("huge, then tiny") << QSize(1600, 1600) << QSize(40, 40);
}

void TestDrawingDocument::snapshotIsTheWholeDocumentAtAnySize()
{
    QFETCH(QSize, drawnAt);
    QFETCH(QSize, shownAt);
    Screen screen(drawnAt);
    screen.install();
    QVERIFY(QTest::qWaitForWindowExposed(&screen.window));
    // A thick stroke across the middle of the left half of the square, at whatever size.
    screen.viewModel->toolPicker()->setSelectedTool(Tool{InkType::Pen, Qt::black, 40});
    const qreal side = qMin(drawnAt.width(), drawnAt.height());
    screen.drag((QPointF(0.1, 0.5) * side).toPoint(), (QPointF(0.4, 0.5) * side).toPoint());
    QCOMPARE(screen.canvas()->strokeCount(), 1);
    QTRY_VERIFY(fileDrawing(*m_home) == screen.canvas()->drawing());

    auto check = [&](const char *when) {
        const QImage snapshot = snapshotImage(*screen.viewModel);
        QVERIFY2(snapshot.size() == QSize(768, 768), when);
        QVERIFY2(isDark(snapshot.pixel(QPoint(0.25 * 768, 0.5 * 768))), when);
        QImage rest = snapshot;
        QPainter(&rest).fillRect(QRect(0, 0.4 * 768, 0.5 * 768, 0.2 * 768), Qt::white);
        QVERIFY2(isAllWhite(rest), when);
    };
    QTRY_VERIFY(snapshotImage(*screen.viewModel).size() == QSize(768, 768));
    check("as drawn");

    // Another size: nothing cropped or lost, and the next request is the same picture.
    const Drawing drawn = screen.canvas()->drawing();
    screen.window.resize(shownAt);
    screen.bridge->setSize(shownAt);
    QSignalSpy published(screen.viewModel.get(), &DrawingCanvasViewModel::drawingDataChanged);
    screen.viewModel->updateDrawingData();
    QTRY_COMPARE(published.count(), 1);
    check("resized");
    QVERIFY(screen.canvas()->drawing() == drawn);
    QVERIFY(fileDrawing(*m_home) == drawn);
    // On screen the stroke is scaled with the square, not cut off.
    const qreal shownSide = qMin(shownAt.width(), shownAt.height());
    if (shownSide >= 200) {
        const QImage frame = screen.window.grabWindow();
        const qreal dpr = screen.window.effectiveDevicePixelRatio();
        QTRY_VERIFY(isDark(
            screen.window.grabWindow().pixel((QPointF(0.25, 0.5) * shownSide * dpr).toPoint())));
        Q_UNUSED(frame);
    }
}

void TestDrawingDocument::clearGivesEmptySquareAndEmptyFile()
{
    {
        Screen screen;
        screen.install();
        screen.drag(QPoint(100, 100), QPoint(200, 200));
        QTRY_VERIFY(QFile::exists(m_home->drawingFile()));

        QSignalSpy published(screen.viewModel.get(), &DrawingCanvasViewModel::drawingDataChanged);
        screen.actions.clear();
        QCOMPARE(screen.canvas()->strokeCount(), 0);
        // The drag's own snapshot may still be on its way from the encoder under load: what
        // matters is that the clear's snapshot is the last one published.
        QTRY_VERIFY(published.count() >= 1 && isAllWhite(snapshotImage(*screen.viewModel)));
        const QImage snapshot = snapshotImage(*screen.viewModel);
        QCOMPARE(snapshot.size(), QSize(768, 768));
        QVERIFY(isAllWhite(snapshot));
        QVERIFY(fileDrawing(*m_home) == Drawing());
    }
    Screen next;
    next.install();
    QCOMPARE(next.canvas()->strokeCount(), 0);
}

void TestDrawingDocument::badFileNeverCrashesOrBlocksSaving_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("error");

    const QByteArray good = makeDrawing(5, 600).dataRepresentation();
    QImage image(32, 32, QImage::Format_RGB32);
    image.fill(Qt::green);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");

    QTest::newRow("empty") << QByteArray()
                           << "Error:  not a Sketchmind drawing (no drawing header)";
    QTest::newRow("jpeg") << jpeg << "Error:  not a Sketchmind drawing (no drawing header)";
    QTest::newRow("truncated") << good.left(good.size() / 2)
                               << "Error:  corrupt or truncated drawing: checksum mismatch";
    QByteArray corrupt = good;
    for (qsizetype i = 20; i < corrupt.size(); i += 7)
        corrupt[i] = char(QRandomGenerator::global()->generate());
    QTest::newRow("corrupt") << corrupt
                             << "Error:  corrupt or truncated drawing: checksum mismatch";
    QTest::newRow("random") << QByteArray(4096, '\xAB')
                            << "Error:  not a Sketchmind drawing (no drawing header)";
}

void TestDrawingDocument::badFileNeverCrashesOrBlocksSaving()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, error);
    QVERIFY(writeFile(m_home->drawingFile(), content));

    StdoutCapture out;
    Screen screen;
    QCOMPARE(screen.viewModel->drawingDataBytes(), content);
    screen.install();
    QTRY_COMPARE(out.lines().size(), 1);
    QCOMPARE(screen.canvas()->strokeCount(), 0);

    // One line, and the file moved aside whole, never to be written over.
    const QStringList aside =
        QDir(m_home->documents()).entryList({QStringLiteral("Sketchmind.drawing.corrupt-*")});
    QCOMPARE(aside.size(), 1);
    const QString asidePath = m_home->documents() + QLatin1Char('/') + aside.first();
    QCOMPARE(out.lines().first(), error + QStringLiteral("; the file was kept as ") + asidePath);
    QCOMPARE(readFile(asidePath), content);
    QVERIFY(!QFile::exists(m_home->drawingFile()));

    screen.drag(QPoint(10, 10), QPoint(90, 90));
    QTRY_VERIFY(out.lines().contains(savedLine(*m_home)));
    QVERIFY(fileDrawing(*m_home) == screen.canvas()->drawing());
    QCOMPARE(screen.canvas()->strokeCount(), 1);
    QCOMPARE(readFile(asidePath), content);
}

void TestDrawingDocument::oversizedFileIsNotRead()
{
    // Sparse: no disk space is used, yet reading it whole would take 257 MiB of memory.
    QDir().mkpath(m_home->documents());
    QFile big(m_home->drawingFile());
    QVERIFY(big.open(QIODevice::WriteOnly));
    QVERIFY(big.resize(DrawingCanvasViewModel::maximumFileSize + 1024 * 1024));
    big.close();

    StdoutCapture out;
    Screen screen;
    screen.install();
    QCOMPARE(out.lines(),
             QStringList{QStringLiteral("Error loading drawing: the file has %1 bytes, "
                                        "more than the %2 bytes a drawing may have")
                             .arg(DrawingCanvasViewModel::maximumFileSize + 1024 * 1024)
                             .arg(DrawingCanvasViewModel::maximumFileSize)});
    QVERIFY(!screen.viewModel->hasDrawingData());
    screen.drag(QPoint(10, 10), QPoint(90, 90));
    QTRY_VERIFY(fileDrawing(*m_home) == screen.canvas()->drawing());
}

void TestDrawingDocument::unwritableLocationsAreReported()
{
    // The drawing file's name taken by a directory: neither readable nor replaceable.
    QVERIFY(QDir().mkpath(m_home->drawingFile()));
    {
        StdoutCapture out;
        Screen screen;
        screen.install();
        QCOMPARE(out.lines().size(), 1);
        QVERIFY2(out.lines().first().startsWith("Error loading drawing: "),
                 qPrintable(out.lines().first()));
        screen.drag(QPoint(10, 10), QPoint(90, 90));
        QTRY_COMPARE(out.lines().size(), 3);
        QVERIFY2(out.lines().at(1).startsWith("Error saving drawing: "),
                 qPrintable(out.lines().at(1)));
        // The snapshot was published before the save failed.
        QCOMPARE(snapshotImage(*screen.viewModel).size(), QSize(768, 768));
    }
    QVERIFY(QFileInfo(m_home->drawingFile()).isDir());

    // No documents directory at all: home below a regular file.
    const QString blocker = m_home->path() + QStringLiteral("/file");
    QVERIFY(writeFile(blocker, "x"));
    qputenv("HOME", (blocker + QStringLiteral("/home")).toUtf8());
    StdoutCapture out;
    Screen screen;
    screen.install();
    QCOMPARE(out.lines(), QStringList{"Error: Couldn't find the documents directory."});
    screen.drag(QPoint(10, 10), QPoint(90, 90));
    QTRY_COMPARE(out.lines().size(), 3);
    QCOMPARE(out.lines().at(1), "Error: Couldn't find the documents directory.");
    QVERIFY(screen.viewModel->hasDrawingData());
}

void TestDrawingDocument::snapshotsWithoutACanvasOnScreen()
{
    Screen screen(QSize(0, 0));
    screen.install();
    QSignalSpy published(screen.viewModel.get(), &DrawingCanvasViewModel::drawingDataChanged);
    const Drawing drawing = makeDrawing(3, 300);
    screen.canvas()->replaceDrawing(drawing, QStringLiteral("Paste"));
    QTRY_VERIFY(fileDrawing(*m_home) == drawing);
    QTRY_COMPARE(published.count(), 1);
    QCOMPARE(snapshotImage(*screen.viewModel).size(), QSize(768, 768));
    QVERIFY(!isAllWhite(snapshotImage(*screen.viewModel)));

    // Two snapshots of the same drawing each notify.
    screen.viewModel->updateDrawingData();
    screen.viewModel->updateDrawingData();
    QTRY_COMPARE(published.count(), 3);
}

void TestDrawingDocument::version1FileOpensWhereItWasDrawn()
{
    // Written by the previous format: canvas points of a 572-point canvas, no document side.
    Drawing onCanvas{{makeStroke({QPointF(286, 250), QPointF(286, 322)}, Tool{}, 1.0f)}};
    QByteArray bytes = onCanvas.dataRepresentation();
    bytes.remove(16, 4);
    qToLittleEndian<quint16>(1, bytes.data() + 8);
    bytes.chop(4);
    char crc[4];
    qToLittleEndian(Drawing::checksum(bytes), crc);
    bytes.append(crc, 4);
    QVERIFY(writeFile(m_home->drawingFile(), bytes));

    StdoutCapture out;
    Screen screen;
    screen.install();
    QTRY_COMPARE(screen.canvas()->strokeCount(), 1);
    QTRY_VERIFY(snapshotImage(*screen.viewModel).size() == QSize(768, 768));
    // The canvas's middle is the document's middle.
    const QImage snapshot = snapshotImage(*screen.viewModel);
    QVERIFY(isDark(snapshot.pixel(384, 384)));
    QVERIFY(!isDark(snapshot.pixel(286, 384)));
    // Rewritten in the current format, in document units.
    QTRY_VERIFY(fileDrawing(*m_home) == screen.canvas()->drawing());
    QVERIFY(readFile(m_home->drawingFile()) != bytes);
}

void TestDrawingDocument::undoAndRedoRunOnLaterTurn()
{
    Screen screen;
    screen.install();
    screen.drag(QPoint(100, 100), QPoint(200, 100));
    screen.drag(QPoint(100, 300), QPoint(200, 300));
    QTRY_COMPARE(fileDrawing(*m_home).value_or(Drawing()).strokes.size(), 2);

    screen.actions.undo();
    QCOMPARE(screen.canvas()->strokeCount(), 2);
    QTRY_COMPARE(screen.canvas()->strokeCount(), 1);
    QTRY_COMPARE(fileDrawing(*m_home).value_or(Drawing()).strokes.size(), 1);
    QTRY_VERIFY(!isDark(snapshotImage(*screen.viewModel).pixel(150, 300)));

    screen.actions.redo();
    QCOMPARE(screen.canvas()->strokeCount(), 1);
    QTRY_COMPARE(screen.canvas()->strokeCount(), 2);
    QTRY_COMPARE(fileDrawing(*m_home).value_or(Drawing()).strokes.size(), 2);
    QTRY_VERIFY(isDark(snapshotImage(*screen.viewModel).pixel(150, 300)));

    // Without an undo manager the buttons do nothing.
    screen.actions.setUndoStack(nullptr);
    screen.actions.undo();
    QTest::qWait(20);
    QCOMPARE(screen.canvas()->strokeCount(), 2);
}

void TestDrawingDocument::clearThenUndoBringsStrokesBack()
{
    Screen screen;
    screen.install();
    screen.drag(QPoint(100, 100), QPoint(200, 100));
    screen.drag(QPoint(100, 300), QPoint(200, 300));
    const Drawing drawn = screen.canvas()->drawing();

    screen.actions.clear();
    QCOMPARE(screen.canvas()->strokeCount(), 0);
    QTRY_VERIFY(fileDrawing(*m_home) == Drawing());

    screen.actions.undo();
    QTRY_VERIFY(screen.canvas()->drawing() == drawn);
    QTRY_VERIFY(fileDrawing(*m_home) == drawn);
    QTRY_VERIFY(isDark(snapshotImage(*screen.viewModel).pixel(150, 100)));
}

void TestDrawingDocument::reinstalledBridgeResetsTool()
{
    Screen screen;
    screen.install();
    CanvasView *canvas = screen.canvas();
    QCOMPARE(canvas->tool(), (Tool{InkType::Pen, Qt::black, 10}));
    QCOMPARE(canvas->touchMoveListeners.size(), 1);

    screen.viewModel->toolPicker()->setSelectedTool(Tool{InkType::Marker, Qt::red, 20});
    QCOMPARE(canvas->tool(), (Tool{InkType::Marker, Qt::red, 20}));
    screen.drag(QPoint(100, 100), QPoint(200, 100));
    QTRY_VERIFY(fileDrawing(*m_home) == canvas->drawing());
    const Drawing drawn = canvas->drawing();

    StdoutCapture out;
    screen.reinstall();
    QCOMPARE(screen.canvas(), canvas);
    QCOMPARE(canvas->parentItem(), screen.bridge);
    QCOMPARE(canvas->size(), QSizeF(768, 768));
    QCOMPARE(canvas->tool(), (Tool{InkType::Pen, Qt::black, 10}));
    QCOMPARE(canvas->touchMoveListeners.size(), 2);
    QCOMPARE(canvas->delegate(), screen.bridge->coordinator());
    QVERIFY(canvas->drawing() == drawn);
    QTRY_COMPARE(out.lines(), QStringList{"Error:  not a Sketchmind drawing (no drawing header)"});

    // One change, one snapshot and one save: the old coordinator is gone.
    QSignalSpy published(screen.viewModel.get(), &DrawingCanvasViewModel::drawingDataChanged);
    screen.drag(QPoint(100, 300), QPoint(200, 300));
    QTRY_COMPARE(published.count(), 1);
    QTest::qWait(20);
    QCOMPARE(published.count(), 1);
    QCOMPARE(out.lines().count(savedLine(*m_home)), 1);
}

void TestDrawingDocument::toolPickerIsShownNeverHidden()
{
    Screen screen(QSize(768, 768), false);
    screen.install();
    QVERIFY(QTest::qWaitForWindowExposed(&screen.window));
    ToolPicker *picker = screen.viewModel->toolPicker();
    QTest::qWait(20);
    QVERIFY(!picker->isVisible());
    QVERIFY(!picker->isObserver(screen.canvas()));

    screen.bridge->setShowTools(true);
    // The canvas takes the focus on a later turn; the picker shows with it.
    QTRY_VERIFY(screen.canvas()->hasActiveFocus());
    QVERIFY(picker->isVisible());
    QVERIFY(picker->isObserver(screen.canvas()));

    screen.bridge->setShowTools(false);
    QTest::qWait(20);
    QVERIFY(picker->isVisible());
}

void TestDrawingDocument::killDuringSaveKeepsAWholeDrawing()
{
    const Drawing a = bigDrawingA(), b = bigDrawingB();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), m_home->path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home->path() + QStringLiteral("/.config"));

    int sawA = 0, sawB = 0;
    for (int round = 0; round < 12; ++round) {
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--save-forever")});
        QVERIFY(child.waitForStarted());
        // Wait for at least one whole save, then kill at a random moment of a later one.
        QByteArray output;
        while (output.count("Drawing saved successfully") < 1 + round % 3) {
            QVERIFY2(child.waitForReadyRead(10000), "the saving child process stalled");
            output += child.readAllStandardOutput();
        }
        QThread::usleep(QRandomGenerator::global()->bounded(20000));
        child.kill();
        QVERIFY(child.waitForFinished());

        QString error;
        const std::optional<Drawing> saved =
            Drawing::fromData(readFile(m_home->drawingFile()), &error);
        QVERIFY2(saved, qPrintable(QStringLiteral("round %1: %2").arg(round).arg(error)));
        QVERIFY(*saved == a || *saved == b);
        (*saved == a ? sawA : sawB)++;
    }
    qInfo("drawing A survived %d kills, drawing B %d", sawA, sawB);
}

int main(int argc, char **argv)
{
    if (argc == 2 && qstrcmp(argv[1], "--save-forever") == 0) {
        QCoreApplication app(argc, argv);
        return saveForever();
    }
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    TestDrawingDocument test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_drawingdocument.moc"
