#include "canvasview.h"
#include "drawingactions.h"
#include "drawingcanvasview.h"
#include "drawingcanvasviewmodel.h"
#include "drawingfile.h"
#include "drawingtesthelpers.h"
#include "drawingwriter.h"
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

#include <atomic>
#include <cstdio>
#include <memory>

namespace {

// The strokes the child process of killDuringSaveKeepsEverySavedStroke draws, one after
// another: long ones, so that a kill often lands in the middle of a record, and enough of
// them for the file to be rewritten whole now and then.
Stroke childStroke(int i)
{
    QList<QPointF> points;
    for (int k = 0; k < 400; ++k)
        points.append(QPointF((i * 37 + k) % 760, (i * 53 + k * 3) % 760));
    return makeStroke(points, Tool{InkType(i % 3), QColor::fromHsv(i % 360, 200, 200), 8});
}

// Child process: appends strokes to the journal at `path` until killed, one line after each.
int saveForever(const QString &path)
{
    DrawingJournal journal(path);
    journal.open(std::nullopt);
    for (int i = 0;; ++i) {
        QString error;
        if (!journal.write({DrawingChange::addStroke(childStroke(i))}, &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        std::printf("saved %d\n", i + 1);
        std::fflush(stdout);
    }
}

// The application's drawing part as the screen sets it up: a zero-size canvas given to the
// document, the screen's undo stack, and a bridge in a window.
struct Screen
{
    // By default as large as the document: a point on screen is a pixel of the snapshot.
    explicit Screen(QSize size = QSize(768, 768), bool showTools = true,
                    DrawingCanvasViewModel::RestoreHook hook = {})
    {
        auto *canvas = new CanvasView;
        viewModel = std::make_unique<DrawingCanvasViewModel>(canvas, nullptr, std::move(hook));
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

// Waits until the document's worker has run every job posted so far and their reports have
// been delivered: what has not happened by then was never going to.
void settle(DrawingCanvasViewModel &viewModel)
{
    bool done = false;
    QObject receiver;
    viewModel.worker().post([&done, target = QPointer(&receiver)] {
        QMetaObject::invokeMethod(
            target, [&done] { done = true; }, Qt::QueuedConnection);
    });
    QTRY_VERIFY(done);
    QCoreApplication::processEvents();
}

QStringList asideFiles(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("Sketchmind.drawing.corrupt-*")}, QDir::Files);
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
    void oversizedFileIsKeptAside();
    void fileCutOffWhileAppendingKeepsWhatCameBefore();
    void unwritableLocationsAreReported();
    void snapshotsWithoutACanvasOnScreen();
    void version1FileOpensWhereItWasDrawn();
    void pictureBeneathTheStrokesSurvivesRestart();
    void refusedPictureChangesNothing_data();
    void refusedPictureChangesNothing();
    void movesTheFileOutOfDocumentsOnce_data();
    void movesTheFileOutOfDocumentsOnce();
    void inputDuringRestoreLosesNothing_data();
    void inputDuringRestoreLosesNothing();
    void undoAndRedoRunOnLaterTurn();
    void clearThenUndoBringsStrokesBack();
    void reinstalledBridgeResetsTool();
    void toolPickerIsShownNeverHidden();
    void killDuringSaveKeepsEverySavedStroke();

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
    // How every first start begins: nothing to say.
    QCOMPARE(out.lines(), QStringList{});
    QVERIFY(!screen.viewModel->hasDrawingData());
    QVERIFY(!screen.viewModel->isRestoring());
    QCOMPARE(screen.canvas()->backgroundColor(), QColor(Qt::white));

    QSignalSpy published(screen.viewModel.get(), &DrawingCanvasViewModel::drawingDataChanged);
    screen.install();
    QVERIFY(QTest::qWaitForWindowExposed(&screen.window));
    settle(*screen.viewModel);
    QCOMPARE(screen.canvas()->strokeCount(), 0);
    QCOMPARE(published.count(), 0);
    // Nothing is made before the first stroke, and nothing ever in the documents folder.
    QVERIFY(!QFile::exists(m_home->drawingFile()));
    QVERIFY(!QFileInfo::exists(m_home->documents()));
    QCOMPARE(out.lines().size(), 0);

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
    screen.viewModel->waitForSaves();
    QCOMPARE(readFile(m_home->drawingFile()), screen.canvas()->drawing().dataRepresentation());

    // A save that went through is no news, and the snapshot is no drawing to complain about.
    settle(*screen.viewModel);
    QCOMPARE(out.lines(), QStringList{});
    QVERIFY(!QFileInfo::exists(m_home->documents()));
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
    const QByteArray stored = readFile(m_home->drawingFile());

    StdoutCapture out;
    Screen screen;
    QCOMPARE(screen.viewModel->drawingDataBytes(), stored);
    QSignalSpy published(screen.viewModel.get(), &DrawingCanvasViewModel::drawingDataChanged);
    screen.install();
    // Read and drawn off the GUI thread: the strokes come a moment later.
    QTRY_VERIFY(screen.canvas()->drawing() == drawn);
    QVERIFY(!screen.viewModel->isRestoring());
    QCOMPARE(screen.undoStack.count(), 0);

    QTRY_COMPARE(published.count(), 1);
    const QImage snapshot = snapshotImage(*screen.viewModel);
    QVERIFY(isDark(snapshot.pixel(150, 55)));
    QVERIFY(isDark(snapshot.pixel(200, 400)));
    settle(*screen.viewModel);
    QCOMPARE(out.lines(), QStringList{});
    // Restoring is no change: the file is left as it was.
    screen.viewModel->waitForSaves();
    QCOMPARE(readFile(m_home->drawingFile()), stored);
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
        const qreal dpr = screen.window.effectiveDevicePixelRatio();
        QTRY_VERIFY(isDark(
            screen.window.grabWindow().pixel((QPointF(0.25, 0.5) * shownSide * dpr).toPoint())));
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
        QTRY_VERIFY(fileDrawing(*m_home) == Drawing());
    }
    Screen next;
    next.install();
    QTRY_VERIFY(!next.viewModel->isRestoring());
    QCOMPARE(next.canvas()->strokeCount(), 0);
}

void TestDrawingDocument::badFileNeverCrashesOrBlocksSaving_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("error");

    const QByteArray good = makeDrawing(5, 600).dataRepresentation();
    QTest::newRow("empty") << QByteArray()
                           << "Error:  not a Sketchmind drawing (no drawing header)";
    QTest::newRow("jpeg") << pictureBytes("JPG")
                          << "Error:  not a Sketchmind drawing (no drawing header)";
    QTest::newRow("truncated") << good.left(good.size() / 2)
                               << "Error:  truncated drawing: its first record is cut off";
    QByteArray corrupt = good;
    for (qsizetype i = 20; i < corrupt.size(); i += 7)
        corrupt[i] = char(QRandomGenerator::global()->generate());
    QTest::newRow("corrupt") << corrupt
                             << "Error:  corrupt or truncated drawing: checksum mismatch in "
                                "record 1";
    QTest::newRow("random") << QByteArray(4096, '\xAB')
                            << "Error:  not a Sketchmind drawing (no drawing header)";
    // A picture that is not a JPEG or PNG (here an SVG, which a plugin would read), or one
    // that does not decode: the whole file is kept aside.
    QTest::newRow("an SVG for a picture")
        << Drawing{{}, DrawingPicture::undecoded("<svg xmlns=\"http://www.w3.org/2000/svg\"/>")}
               .dataRepresentation()
        << "Error:  corrupt drawing: record 1 holds 41 bytes that are not a JPEG or PNG picture "
           "of at most 33554432 bytes";
    QTest::newRow("a damaged picture")
        << Drawing{{},
                   DrawingPicture::undecoded(QByteArray("\xFF\xD8\xFF\xE0", 4) +
                                             QByteArray(40, 'x'))}
               .dataRepresentation()
        << "Error:  corrupt drawing: its picture cannot be used: the picture is truncated";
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
    QTRY_VERIFY(!screen.viewModel->isRestoring());
    QCOMPARE(screen.canvas()->strokeCount(), 0);

    // One line, and the file moved aside whole, never to be written over.
    const QStringList aside = asideFiles(m_home->data());
    QCOMPARE(aside.size(), 1);
    const QString asidePath = m_home->data() + QLatin1Char('/') + aside.first();
    QCOMPARE(out.lines().first(), error + QStringLiteral("; the file was kept as ") + asidePath);
    QCOMPARE(readFile(asidePath), content);
    QVERIFY(!QFile::exists(m_home->drawingFile()));

    screen.drag(QPoint(10, 10), QPoint(90, 90));
    QTRY_VERIFY(fileDrawing(*m_home) == screen.canvas()->drawing());
    QCOMPARE(screen.canvas()->strokeCount(), 1);
    QCOMPARE(readFile(asidePath), content);
}

void TestDrawingDocument::oversizedFileIsKeptAside()
{
    // Sparse: no disk space is used, yet reading it whole would take 257 MiB of memory.
    QDir().mkpath(m_home->data());
    QFile big(m_home->drawingFile());
    QVERIFY(big.open(QIODevice::WriteOnly));
    const qint64 size = DrawingCanvasViewModel::maximumFileSize + 1024 * 1024;
    QVERIFY(big.resize(size));
    big.close();

    StdoutCapture out;
    Screen screen;
    screen.install();
    const QStringList aside = asideFiles(m_home->data());
    QCOMPARE(aside.size(), 1);
    const QString asidePath = m_home->data() + QLatin1Char('/') + aside.first();
    QCOMPARE(out.lines(),
             QStringList{QStringLiteral("Error loading drawing: the file has %1 bytes, more than "
                                        "the %2 bytes a drawing may have; the file was kept as %3")
                             .arg(size)
                             .arg(DrawingCanvasViewModel::maximumFileSize)
                             .arg(asidePath)});
    QVERIFY(!screen.viewModel->hasDrawingData());
    QVERIFY(!screen.viewModel->isRestoring());

    // The next stroke starts a new file; the big one stays as it was.
    screen.drag(QPoint(10, 10), QPoint(90, 90));
    QTRY_VERIFY(fileDrawing(*m_home) == screen.canvas()->drawing());
    QCOMPARE(QFileInfo(asidePath).size(), size);
}

void TestDrawingDocument::fileCutOffWhileAppendingKeepsWhatCameBefore()
{
    const Drawing before = makeDrawing(6, 768, 10);
    const Stroke lost = makeStroke({QPointF(10, 700), QPointF(700, 700)});
    QByteArray file = before.dataRepresentation() +
                      DrawingFile::changeRecord(DrawingChange::addStroke(lost)).chopped(9);
    QVERIFY(writeFile(m_home->drawingFile(), file));

    StdoutCapture out;
    Screen screen;
    screen.install();
    QTRY_VERIFY(screen.canvas()->drawing() == before);
    QTRY_VERIFY(out.lines().size() >= 1);
    QCOMPARE(out.lines().first(),
             QStringLiteral("Error loading drawing: the last change in the file is cut off (%1 "
                            "bytes); it was dropped and everything before it kept")
                 .arg(file.size() - before.dataRepresentation().size()));
    QVERIFY(asideFiles(m_home->data()).isEmpty());

    // The next change makes the file whole again, with everything in it.
    screen.drag(QPoint(100, 300), QPoint(200, 300));
    screen.viewModel->waitForSaves();
    QTRY_VERIFY(fileDrawing(*m_home) == screen.canvas()->drawing());
    QCOMPARE(screen.canvas()->strokeCount(), 7);
}

void TestDrawingDocument::unwritableLocationsAreReported()
{
    // The data folder cannot be made: its place is taken by a regular file.
    QVERIFY(writeFile(m_home->path() + QStringLiteral("/.local/share"), "x"));
    StdoutCapture out;
    {
        Screen screen;
        screen.install();
        // No file yet is no error; the first write that fails is.
        QCOMPARE(out.lines(), QStringList{});
        screen.drag(QPoint(10, 10), QPoint(90, 90));
        QTRY_COMPARE(out.lines(), QStringList{"Error saving drawing: cannot create the folder " +
                                              m_home->data()});
        QTRY_VERIFY(!screen.viewModel->saveError().isEmpty());
        // The snapshot was published all the same.
        QCOMPARE(snapshotImage(*screen.viewModel).size(), QSize(768, 768));
    }
    QVERIFY(QFileInfo(m_home->path() + QStringLiteral("/.local/share")).isFile());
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
    // Written by the first format: canvas points of a 572-point canvas, no document side.
    Drawing onCanvas{{makeStroke({QPointF(286, 250), QPointF(286, 322)}, Tool{}, 1.0f)}};
    QByteArray bytes = DrawingFile::header();
    qToLittleEndian<quint16>(1, bytes.data() + 8);
    char count[4];
    qToLittleEndian<quint32>(1, count);
    bytes.append(count, 4);
    const QByteArray record =
        DrawingFile::changeRecord(DrawingChange::addStroke(onCanvas.strokes[0]));
    bytes += record.mid(8, record.size() - 12); // the stroke itself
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
    // The first change writes it anew in the current format, in document units.
    screen.viewModel->waitForSaves();
    QCOMPARE(readFile(m_home->drawingFile()), bytes);
    screen.drag(QPoint(100, 600), QPoint(300, 600));
    QTRY_VERIFY(fileDrawing(*m_home) == screen.canvas()->drawing());
    QCOMPARE(qFromLittleEndian<quint16>(readFile(m_home->drawingFile()).constData() + 8),
             DrawingFile::currentVersion);
}

void TestDrawingDocument::pictureBeneathTheStrokesSurvivesRestart()
{
    // A picture with a colour in each quadrant, placed over the whole (square) document.
    const QByteArray picture = pictureBytes("PNG", QSize(64, 64));
    {
        Screen screen;
        screen.install();
        QSignalSpy published(screen.viewModel.get(), &DrawingCanvasViewModel::drawingDataChanged);
        screen.viewModel->placePicture(picture);
        QTRY_VERIFY(screen.canvas()->hasPicture());
        screen.viewModel->toolPicker()->setSelectedTool(Tool{InkType::Pen, Qt::black, 20});
        screen.drag(QPoint(100, 100), QPoint(300, 100));
        QTRY_VERIFY(published.count() >= 2 &&
                    isDark(snapshotImage(*screen.viewModel).pixel(200, 100)));
        const QImage snapshot = snapshotImage(*screen.viewModel);
        QVERIFY(near(snapshot.pixel(200, 300), qRgb(200, 30, 30)));
        QVERIFY(near(snapshot.pixel(600, 600), qRgb(200, 200, 30)));
        QTRY_VERIFY(fileDrawing(*m_home) == screen.canvas()->drawing());
    }
    Screen screen;
    screen.install();
    QTRY_VERIFY(screen.canvas()->hasPicture() && screen.canvas()->strokeCount() == 1);
    QCOMPARE(screen.canvas()->drawing().picture->bytes(), picture);
    QTRY_VERIFY(snapshotImage(*screen.viewModel).size() == QSize(768, 768));
    const QImage snapshot = snapshotImage(*screen.viewModel);
    QVERIFY(isDark(snapshot.pixel(200, 100)));
    QVERIFY(near(snapshot.pixel(200, 300), qRgb(200, 30, 30)));
    QVERIFY(near(snapshot.pixel(600, 200), qRgb(30, 200, 30)));
}

void TestDrawingDocument::refusedPictureChangesNothing_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");
    QTest::newRow("GIF") << QByteArray("GIF89a\x01\x00\x01\x00\x00\x00\x00", 13)
                         << "not a JPEG or PNG picture";
    QTest::newRow("SVG") << QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\"/>")
                         << "not a JPEG or PNG picture";
    QTest::newRow("damaged JPEG") << QByteArray("\xFF\xD8\xFF\xE0", 4) + QByteArray(40, 'x')
                                  << "the picture is truncated";
    QTest::newRow("larger than a drawing keeps")
        << QByteArray("\xFF\xD8\xFF", 3) + QByteArray(DrawingPicture::maximumBytes, '\0')
        << "more than the 33554432 a drawing keeps";
}

void TestDrawingDocument::refusedPictureChangesNothing()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    Screen screen;
    screen.install();
    screen.drag(QPoint(10, 10), QPoint(90, 90));
    const Drawing before = screen.canvas()->drawing();
    StdoutCapture out;
    QSignalSpy refused(screen.viewModel.get(), &DrawingCanvasViewModel::pictureRefused);
    screen.viewModel->placePicture(bytes);
    QVERIFY(refused.wait());
    QVERIFY2(refused.first().first().toString().contains(reason),
             qPrintable(refused.first().first().toString()));
    QCOMPARE(out.lines().filter(QStringLiteral("picture")),
             QStringList{QStringLiteral("Error placing picture: ") +
                         refused.first().first().toString()});
    QVERIFY(screen.canvas()->drawing() == before);
    QCOMPARE(screen.undoStack.count(), 1);
}

void TestDrawingDocument::movesTheFileOutOfDocumentsOnce_data()
{
    QTest::addColumn<bool>("inDocuments");
    QTest::addColumn<bool>("inData");
    QTest::newRow("left in the documents folder by an earlier version") << true << false;
    QTest::newRow("already moved, an old copy in the documents folder") << true << true;
    QTest::newRow("only in the data folder") << false << true;
    QTest::newRow("nowhere") << false << false;
}

void TestDrawingDocument::movesTheFileOutOfDocumentsOnce()
{
    QFETCH(bool, inDocuments);
    QFETCH(bool, inData);
    const Drawing old = makeDrawing(4, 768, 5), current = makeDrawing(9, 768, 5);
    const QString documentsFile = m_home->documents() + QStringLiteral("/Sketchmind.drawing");
    if (inDocuments)
        QVERIFY(writeFile(documentsFile, old.dataRepresentation()));
    if (inData)
        QVERIFY(writeFile(m_home->drawingFile(), current.dataRepresentation()));

    StdoutCapture out;
    {
        Screen screen;
        screen.install();
        QTRY_VERIFY(!screen.viewModel->isRestoring());
        const Drawing expected = inData ? current : inDocuments ? old : Drawing();
        QVERIFY(screen.canvas()->drawing() == expected);
        if (inDocuments && !inData) {
            QCOMPARE(out.lines().first(), QStringLiteral("Moved the drawing from %1 to %2")
                                              .arg(documentsFile, m_home->drawingFile()));
            QVERIFY(!QFile::exists(documentsFile));
        }
        screen.drag(QPoint(10, 10), QPoint(90, 90));
        QTRY_VERIFY(fileDrawing(*m_home) == screen.canvas()->drawing());
    }
    // Never a second time, and nothing made or changed in the documents folder.
    const QStringList moved = out.lines().filter(QStringLiteral("Moved the drawing"));
    QCOMPARE(moved.size(), inDocuments && !inData ? 1 : 0);
    if (inDocuments && inData)
        QCOMPARE(readFile(documentsFile), old.dataRepresentation());
    if (!inDocuments)
        QVERIFY(!QFileInfo::exists(m_home->documents()));
    Screen again;
    again.install();
    QTRY_VERIFY(!again.viewModel->isRestoring());
    QCOMPARE(out.lines().filter(QStringLiteral("Moved the drawing")).size(), moved.size());
}

void TestDrawingDocument::inputDuringRestoreLosesNothing_data()
{
    QTest::addColumn<QString>("input");
    // Strokes drawn during the restore go on top of the stored drawing; undo and redo take
    // back and bring back those; a picture is placed once the restore has landed; clearing
    // is refused meanwhile (the canvas busy); quitting leaves the stored file as it was, with
    // the strokes added.
    QTest::newRow("a stroke") << "stroke";
    QTest::newRow("a stroke, then undo") << "undo";
    QTest::newRow("a stroke, undo, redo") << "redo";
    QTest::newRow("clear") << "clear";
    QTest::newRow("a picture") << "picture";
    QTest::newRow("a stroke, then quit") << "quit";
    QTest::newRow("quit") << "quit only";
}

void TestDrawingDocument::inputDuringRestoreLosesNothing()
{
    QFETCH(QString, input);
    const Drawing stored = makeDrawing(300, 768, 20);
    QVERIFY(writeFile(m_home->drawingFile(), stored.dataRepresentation()));
    const qint64 storedSize = QFileInfo(m_home->drawingFile()).size();

    // The restore stops before drawing until released (or until the document stops it).
    std::atomic<bool> release = false;
    auto slow = [&release](const std::atomic<bool> &stopping) {
        while (!release && !stopping)
            QThread::msleep(1);
    };
    StdoutCapture quiet;
    auto screen = std::make_unique<Screen>(QSize(768, 768), true, slow);
    screen->install();
    QVERIFY(screen->viewModel->isRestoring());
    // Read (the writer knows what is stored), not yet drawn.
    QTRY_VERIFY(screen->viewModel->writer().isOpen());
    QVERIFY(screen->viewModel->isRestoring());

    if (input != "clear" && input != "picture" && input != "quit only") {
        screen->drag(QPoint(100, 700), QPoint(600, 700));
        QCOMPARE(screen->canvas()->strokeCount(), 1);
    }
    if (input == "undo" || input == "redo") {
        screen->actions.undo();
        QTRY_COMPARE(screen->canvas()->strokeCount(), 0);
    }
    if (input == "redo") {
        screen->actions.redo();
        QTRY_COMPARE(screen->canvas()->strokeCount(), 1);
    }
    if (input == "clear") {
        screen->actions.clear();
        QCOMPARE(screen->undoStack.count(), 0);
    }
    if (input == "picture")
        screen->viewModel->placePicture(pictureBytes("PNG"));
    QVERIFY(screen->viewModel->isRestoring());

    Drawing expected = stored;
    if (input == "picture")
        expected.picture = makePicture("PNG");
    if (input == "stroke" || input == "redo" || input == "quit")
        expected.strokes.append(screen->canvas()->drawing().strokes.first());
    if (input.startsWith(QStringLiteral("quit"))) {
        screen.reset(); // returns although the restore is held: the document stops it
    } else {
        release = true;
        QTRY_VERIFY(!screen->viewModel->isRestoring());
        if (input == "picture")
            QTRY_VERIFY(screen->canvas()->hasPicture());
        QVERIFY(screen->canvas()->drawing() == expected);
        screen->viewModel->waitForSaves();
        // The stroke drawn meanwhile is still one undo step, on top.
        if (input == "stroke") {
            screen->actions.undo();
            QTRY_VERIFY(screen->canvas()->drawing() == stored);
            screen->actions.redo();
            QTRY_VERIFY(screen->canvas()->drawing() == expected);
        }
        screen->viewModel->waitForSaves();
    }
    // The file holds everything, and never less than what was stored.
    QTRY_VERIFY(fileDrawing(*m_home) == expected);
    QVERIFY(QFileInfo(m_home->drawingFile()).size() >= storedSize);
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

    // Without an undo manager the buttons do nothing, now or on a later turn.
    screen.actions.setUndoStack(nullptr);
    screen.actions.undo();
    QCoreApplication::processEvents();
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

    // One change, one snapshot and one save: the old coordinator is gone.
    screen.viewModel->waitForSaves();
    const quint64 writesBefore = screen.viewModel->writer().writeCount();
    QSignalSpy published(screen.viewModel.get(), &DrawingCanvasViewModel::drawingDataChanged);
    screen.drag(QPoint(100, 300), QPoint(200, 300));
    QTRY_COMPARE(published.count(), 1);
    screen.viewModel->waitForSaves();
    settle(*screen.viewModel);
    QCOMPARE(published.count(), 1);
    QCOMPARE(screen.viewModel->writer().writeCount(), writesBefore + 1);
}

void TestDrawingDocument::toolPickerIsShownNeverHidden()
{
    Screen screen(QSize(768, 768), false);
    screen.install();
    QVERIFY(QTest::qWaitForWindowExposed(&screen.window));
    ToolPicker *picker = screen.viewModel->toolPicker();
    QCoreApplication::processEvents();
    QVERIFY(!picker->isVisible());
    QVERIFY(!picker->isObserver(screen.canvas()));

    screen.bridge->setShowTools(true);
    // The canvas takes the focus on a later turn; the picker shows with it.
    QTRY_VERIFY(screen.canvas()->hasActiveFocus());
    QVERIFY(picker->isVisible());
    QVERIFY(picker->isObserver(screen.canvas()));

    // The update hiding nothing runs on a later turn too.
    screen.bridge->setShowTools(false);
    QCoreApplication::processEvents();
    QVERIFY(picker->isVisible());
}

void TestDrawingDocument::killDuringSaveKeepsEverySavedStroke()
{
    const QString path = m_home->path() + QStringLiteral("/journal.drawing");
    int torn = 0;
    for (int round = 0; round < 12; ++round) {
        QFile::remove(path);
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--save-forever"), path});
        QVERIFY(child.waitForStarted());
        // Let some strokes be saved, then kill at a random moment of a later one.
        int saved = 0;
        QByteArray output;
        while (saved < 5 + round * 7) {
            QVERIFY2(child.waitForReadyRead(10000), "the saving child process stalled");
            output += child.readAllStandardOutput();
            const qsizetype line = output.lastIndexOf("saved ");
            if (line >= 0 && output.endsWith('\n'))
                saved = output.mid(line + 6).trimmed().toInt();
        }
        QThread::usleep(QRandomGenerator::global()->bounded(20000));
        child.kill();
        QVERIFY(child.waitForFinished());
        output += child.readAllStandardOutput();
        const qsizetype line = output.lastIndexOf("saved ");
        saved = output.mid(line + 6, output.indexOf('\n', line) - line - 6).toInt();

        // Every stroke reported saved is there, in order; at most the one being written when
        // the kill came is missing or cut off (and then dropped).
        QString error;
        const std::optional<DrawingFile::Contents> contents =
            DrawingFile::read(readFile(path), &error);
        QVERIFY2(contents, qPrintable(QStringLiteral("round %1: %2").arg(round).arg(error)));
        const qsizetype count = contents->drawing.strokes.size();
        QVERIFY2(
            count >= saved && count <= saved + 1,
            qPrintable(
                QStringLiteral("round %1: %2 strokes, %3 saved").arg(round).arg(count).arg(saved)));
        for (qsizetype i = 0; i < count; ++i)
            QVERIFY(contents->drawing.strokes[i] == childStroke(int(i)));
        torn += !contents->dropped.isEmpty();
    }
    qInfo("a record was cut off by %d of 12 kills", torn);
}

int main(int argc, char **argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--save-forever") == 0) {
        QCoreApplication app(argc, argv);
        return saveForever(QString::fromLocal8Bit(argv[2]));
    }
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    TestDrawingDocument test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_drawingdocument.moc"
