/*
 * Drives SketchFiles against a real DrawingCanvasViewModel whose CanvasView records its edits on
 * an undo stack that the test owns, all inside a temporary home folder. init builds a fresh home,
 * view model and SketchFiles for each test function. It waits for restoring to end, sets a drawing
 * from makeDrawing(6), then clears the stack so each test counts only its own steps. The cases
 * cover placing a picture by opening, dropping, pasting or drawing over; refusals and their
 * one-line notices; removing a picture; the Qt Quick drop area; and PNG export with its kept size
 * and folder.
 */
#include "canvasview.h"
#include "drawingcanvasviewmodel.h"
#include "drawingtesthelpers.h"
#include "sketchfiles.h"

#include <QImageReader>
#include <QMimeData>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QUndoStack>

#include <memory>

// The drawing's files as the screen uses them: a document whose canvas has an undo stack.
class TestSketchFiles : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void placingIsOneUndoStep_data();
    void placingIsOneUndoStep();
    void refusedPictureLeavesTheDrawing_data();
    void refusedPictureLeavesTheDrawing();
    void removingThePictureIsUndoable();
    void dropAreaTakesPicturesOnly();
    void exportWritesTheChosenFile_data();
    void exportWritesTheChosenFile();

private:
    CanvasView *canvas() const { return m_viewModel->canvasView(); }
    QString file(const QString &name) const { return m_home->path() + QLatin1Char('/') + name; }

    // Created first and destroyed last in cleanup, so every file the test writes lives under this
    // folder while the other objects exist.
    std::unique_ptr<TemporaryHome> m_home;
    // A plain member that is only cleared, never rebuilt, so it outlives the view model and canvas
    // that record onto it.
    QUndoStack m_stack;
    std::unique_ptr<DrawingCanvasViewModel> m_viewModel;
    std::unique_ptr<SketchFiles> m_files;
};

void TestSketchFiles::init()
{
    m_home = std::make_unique<TemporaryHome>();
    m_stack.clear();
    auto *canvas = new CanvasView;
    m_viewModel = std::make_unique<DrawingCanvasViewModel>(canvas);
    // From here on, each canvas edit lands on m_stack, which is where the tests count and undo
    // steps.
    canvas->setUndoStack(&m_stack);
    m_files = std::make_unique<SketchFiles>(m_viewModel.get());
    // Polls the event loop until the view model stops restoring, and only then sets the test's
    // drawing.
    QTRY_VERIFY(!m_viewModel->isRestoring());
    canvas->setDrawing(makeDrawing(6));
    // Drops any step left by setDrawing, so each test starts with a count of zero.
    m_stack.clear();
}

void TestSketchFiles::cleanup()
{
    // Torn down in reverse order of creation, so SketchFiles never outlives the view model it was
    // given, and the home folder goes last.
    m_files.reset();
    m_viewModel.reset();
    m_home.reset();
}

void TestSketchFiles::placingIsOneUndoStep_data()
{
    // way picks how the picture arrives; replacing places a 20×20 PNG first, so the new picture
    // replaces an existing one.
    QTest::addColumn<QString>("way");
    QTest::addColumn<bool>("replacing");

    QTest::newRow("open a JPEG file") << "open-jpeg" << false;
    QTest::newRow("open a PNG file over a picture") << "open-png" << true;
    QTest::newRow("open a bare path, as Qt Quick's dialog gives") << "open-bare-jpeg" << false;
    QTest::newRow("drop a file") << "drop-file" << false;
    QTest::newRow("paste PNG data") << "paste-png" << false;
    QTest::newRow("paste JPEG data over a picture") << "paste-jpeg" << true;
    // The bytes go straight to drawOver, as a result's picture would.
    QTest::newRow("draw over a result") << "draw-over" << false;
}

// However a picture comes, it goes under the ink in one step that undo takes back whole,
// strokes untouched.
void TestSketchFiles::placingIsOneUndoStep()
{
    QFETCH(QString, way);
    QFETCH(bool, replacing);

    // The first picture goes in before `before` is taken, and the stack is cleared, so undo must
    // bring the old picture back and the count below holds only the replacement's step.
    if (replacing) {
        canvas()->setPicture(makePicture("PNG", QSize(20, 20)), QStringLiteral("Place Picture"));
        m_stack.clear();
    }
    const Drawing before = canvas()->drawing();
    const QByteArray jpeg = pictureBytes("JPG", QSize(90, 60));
    const QByteArray png = pictureBytes("PNG", QSize(90, 60));
    // Only ways whose name contains "png" use PNG bytes; all others expect JPEG, for example
    // open-bare-jpeg and draw-over.
    QByteArray expected = way.contains(u"png") ? png : jpeg;
    QSignalSpy refused(m_viewModel.get(), &DrawingCanvasViewModel::pictureRefused);

    if (way.startsWith(u"open")) {
        // Only open-png uses a .png name; both JPEG ways open "a photo.jpg", a name with a space
        // in it.
        const QString path = file(way == u"open-png" ? QStringLiteral("a photo.png")
                                                     : QStringLiteral("a photo.jpg"));
        QVERIFY(writeFile(path, expected));
        // QUrl(path) is a URL with no file scheme, while fromLocalFile adds one; both must open
        // the same file.
        m_files->openPicture(way.contains(u"bare") ? QUrl(path) : QUrl::fromLocalFile(path));
        // The dialog opens in that folder next time.
        QCOMPARE(m_files->openFolder(), QUrl::fromLocalFile(m_home->path()));
    } else if (way == u"drop-file") {
        QVERIFY(writeFile(file(QStringLiteral("dropped.jpg")), expected));
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(file(QStringLiteral("dropped.jpg")))});
        // A dropped file URL must count as a possible picture before placeFrom is even called.
        QVERIFY(SketchFiles::mayHoldPicture(&mime));
        m_files->placeFrom(&mime);
    } else if (way.startsWith(u"paste")) {
        QMimeData mime;
        // A browser offers the picture's own bytes beside other forms of it.
        mime.setHtml(QStringLiteral("<img src=x>"));
        // The picture's bytes go under their own MIME type beside the HTML, so placeFrom must pick
        // the image data.
        mime.setData(way == u"paste-png" ? QStringLiteral("image/png")
                                         : QStringLiteral("image/jpeg"),
                     expected);
        m_files->placeFrom(&mime);
    } else {
        m_files->drawOver(expected);
    }

    // Placing may finish later, so this polls; the stored bytes must equal the source bytes
    // exactly, with no re-encoding.
    QTRY_VERIFY(canvas()->drawing().picture.has_value() &&
                canvas()->drawing().picture->bytes() == expected);
    QCOMPARE(refused.size(), 0);
    // However the picture came, and even when one was replaced, there is exactly one step.
    QCOMPARE(m_stack.count(), 1);
    QCOMPARE(canvas()->drawing().strokes, before.strokes);
    m_stack.undo();
    // Undo gives back the whole drawing, including any replaced picture.
    QCOMPARE(canvas()->drawing(), before);
    m_stack.redo();
    QCOMPARE(canvas()->drawing().picture->bytes(), expected);
}

void TestSketchFiles::refusedPictureLeavesTheDrawing_data()
{
    QTest::addColumn<QString>("way");
    // Rows for named files give the file name and a colon; the rest give a phrase that the notice
    // must contain.
    QTest::addColumn<QString>("reason"); // part of the notice

    QTest::newRow("GIF file") << "open-gif"
                              << "pic.gif: ";
    QTest::newRow("text named .png") << "open-text"
                                     << "notes.png: ";
    QTest::newRow("truncated PNG") << "open-truncated"
                                   << "cut.png: ";
    QTest::newRow("missing file") << "open-missing"
                                  << "gone.jpg: ";
    QTest::newRow("a folder") << "open-folder"
                              << "folder.png: not a file";
    QTest::newRow("file too large") << "open-huge"
                                    << "more than the";
    QTest::newRow("remote URL") << "open-remote"
                                << "only a file on this computer";
    QTest::newRow("clipboard with text only") << "paste-text"
                                              << "no JPEG or PNG";
    QTest::newRow("clipboard with a remote URL") << "paste-remote"
                                                 << "only a file on this computer";
    QTest::newRow("dropped GIF data is not taken as a picture") << "paste-gif"
                                                                << "no JPEG or PNG";
    QTest::newRow("result that is not a picture") << "draw-over-junk"
                                                  << "Picture not placed: ";
    QTest::newRow("no result yet") << "draw-over-empty"
                                   << "there is no picture";
}

// A refused picture changes nothing, adds no undo step, and the notice says why in a line.
void TestSketchFiles::refusedPictureLeavesTheDrawing()
{
    QFETCH(QString, way);
    QFETCH(QString, reason);

    // A picture is in place first, so a refusal that cleared or replaced it would show as a change
    // from `before`.
    canvas()->setPicture(makePicture("PNG", QSize(20, 20)), QStringLiteral("Place Picture"));
    m_stack.clear();
    const Drawing before = canvas()->drawing();

    // An 8×8 red image, saved as GIF, gives picture bytes of a format that must be refused.
    QImage gif(8, 8, QImage::Format_RGB32);
    gif.fill(Qt::red);
    QByteArray gifBytes;
    {
        QBuffer buffer(&gifBytes);
        buffer.open(QIODevice::WriteOnly);
        // Qt may lack a GIF writer: then a GIF header stands in, still no JPEG or PNG.
        if (!gif.save(&buffer, "GIF"))
            gifBytes = QByteArray("GIF89a\x08\x00\x08\x00\x00\x00\x00;", 14);
    }
    // Writes the bytes under the given name, then opens that file as a file URL.
    const auto open = [&](const QString &name, const QByteArray &bytes) {
        QVERIFY(writeFile(file(name), bytes));
        m_files->openPicture(QUrl::fromLocalFile(file(name)));
    };
    QMimeData mime;
    if (way == u"open-gif") {
        open(QStringLiteral("pic.gif"), gifBytes);
    } else if (way == u"open-text") {
        open(QStringLiteral("notes.png"), "a shopping list");
    } else if (way == u"open-truncated") {
        // Keeps only the first 80 bytes of a real PNG, so the start looks right but the image is
        // cut short.
        open(QStringLiteral("cut.png"), pictureBytes("PNG", QSize(90, 60)).left(80));
    } else if (way == u"open-missing") {
        // The file is never written.
        m_files->openPicture(QUrl::fromLocalFile(file(QStringLiteral("gone.jpg"))));
    } else if (way == u"open-folder") {
        // A directory whose name ends in .png must be refused as not a file.
        QVERIFY(QDir().mkpath(file(QStringLiteral("folder.png"))));
        m_files->openPicture(QUrl::fromLocalFile(file(QStringLiteral("folder.png"))));
    } else if (way == u"open-huge") {
        QFile huge(file(QStringLiteral("huge.png")));
        QVERIFY(huge.open(QIODevice::WriteOnly));
        QVERIFY(huge.write(pictureBytes("PNG")) > 0);
        // The file starts with real PNG bytes and is one byte over DrawingPicture::maximumBytes,
        // so only its size can be the reason for refusal.
        QVERIFY(huge.resize(DrawingPicture::maximumBytes + 1)); // sparse: no 32 MiB written
        huge.close();
        m_files->openPicture(QUrl::fromLocalFile(huge.fileName()));
    } else if (way == u"open-remote") {
        m_files->openPicture(QUrl(QStringLiteral("https://example.com/a.png")));
    } else if (way == u"paste-text") {
        mime.setText(QStringLiteral("not a picture"));
        // Text alone is not a possible picture, yet placeFrom is still called so that it must
        // report why.
        QVERIFY(!SketchFiles::mayHoldPicture(&mime));
        m_files->placeFrom(&mime);
    } else if (way == u"paste-remote") {
        mime.setUrls({QUrl(QStringLiteral("https://example.com/a.png"))});
        m_files->placeFrom(&mime);
    } else if (way == u"paste-gif") {
        mime.setData(QStringLiteral("image/gif"), gifBytes);
        // GIF data under its own MIME type is not taken as a possible picture.
        QVERIFY(!SketchFiles::mayHoldPicture(&mime));
        m_files->placeFrom(&mime);
    } else if (way == u"draw-over-junk") {
        m_files->drawOver("<html>an error page</html>");
    } else {
        // Empty bytes stand for a result that has no picture yet.
        m_files->drawOver({});
    }

    // The refusal may come later, so this waits until the notice shows, then checks that it is
    // marked as a failure.
    QTRY_VERIFY(m_files->isNoticeVisible());
    QVERIFY(m_files->noticeFailed());
    const QString notice = m_files->noticeText();
    // Every refusal shares one opening, followed by the reason from the row.
    QVERIFY2(notice.startsWith(QStringLiteral("Picture not placed: ")) && notice.contains(reason),
             qPrintable(notice));
    QVERIFY(!notice.contains(QLatin1Char('\n')));
    // Nothing changed: the same drawing, with the earlier picture, and no undo step.
    QCOMPARE(canvas()->drawing(), before);
    QCOMPARE(m_stack.count(), 0);
}

void TestSketchFiles::removingThePictureIsUndoable()
{
    const Drawing strokes = canvas()->drawing();
    m_files->removePicture(); // none there: nothing to undo
    QCOMPARE(m_stack.count(), 0);
    m_files->drawOver(pictureBytes("JPG"));
    QTRY_VERIFY(canvas()->hasPicture());
    // Removal takes effect at once, with no polling, and leaves exactly the strokes-only drawing
    // the test started from.
    m_files->removePicture();
    QVERIFY(!canvas()->hasPicture());
    QCOMPARE(canvas()->drawing(), strokes);
    // Undo brings the picture back and leaves the strokes as they were.
    m_stack.undo();
    QVERIFY(canvas()->hasPicture());
    QCOMPARE(canvas()->drawing().strokes, strokes.strokes);
}

// The drop area takes (and shows it takes) only what could be a picture; a drop places it.
void TestSketchFiles::dropAreaTakesPicturesOnly()
{
    QQuickWindow window;
    window.resize(200, 200);
    // The area sits on the window's content item, covering the whole 200×200 window, and is given
    // the test's SketchFiles.
    auto *area = new PictureDropArea(window.contentItem());
    area->setSize(QSizeF(200, 200));
    area->setFiles(m_files.get());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // A drag counts as taken only when the enter event is accepted and the area also shows it
    // holds a drag.
    const auto drag = [&](const QMimeData &mime) {
        QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &mime, Qt::LeftButton, {});
        // To the item: what Qt Quick hands it of a drag over the window.
        QCoreApplication::sendEvent(area, &enter);
        return enter.isAccepted() && area->containsDrag();
    };
    const auto drop = [&](const QMimeData &mime) {
        QDropEvent event(QPointF(100, 100), Qt::CopyAction, &mime, Qt::LeftButton, {});
        QCoreApplication::sendEvent(area, &event);
    };

    QMimeData text;
    text.setText(QStringLiteral("hello"));
    // Plain text is neither accepted nor shown as a drag.
    QVERIFY(!drag(text));

    QVERIFY(writeFile(file(QStringLiteral("dropped.png")), pictureBytes("PNG")));
    QMimeData picture;
    picture.setUrls({QUrl::fromLocalFile(file(QStringLiteral("dropped.png")))});
    QVERIFY(drag(picture));
    drop(picture);
    // After the drop, the area no longer shows a drag in progress.
    QVERIFY(!area->containsDrag());
    QTRY_VERIFY(canvas()->hasPicture());
    // The drop places the picture in one undo step, just as opening does.
    QCOMPARE(m_stack.count(), 1);
}

void TestSketchFiles::exportWritesTheChosenFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("side");
    // An empty name here means the export must write no file at all.
    QTest::addColumn<QString>("written"); // empty: none
    // The notice column is only the start of the expected text.
    QTest::addColumn<QString>("notice");

    QTest::newRow("1024 px") << "sketch.png" << 1024 << "sketch.png"
                             << "Exported sketch.png (1024 × 1024) in ~/out";
    QTest::newRow("a name without suffix gets .png") << "sketch" << 768 << "sketch.png"
                                                     << "Exported sketch.png (768 × 768) in ~/out";
    // Only PNG is written; a .jpg name is refused, not renamed.
    QTest::newRow("a JPEG name is refused")
        << "sketch.jpg" << 768 << QString() << "Not exported: a sketch is exported as PNG";
    // The out folder exists but out/missing does not, so the write fails.
    QTest::newRow("a missing folder")
        << "missing/sketch.png" << 768 << QString() << "Not exported: ";
    // 1000 is not one of SketchFiles::exportSides(), so it is refused before anything is written.
    QTest::newRow("a size not offered")
        << "sketch.png" << 1000 << QString() << "Not exported: 1000 pixels is not an export size";
}

// The export lands where the dialog said, at the size chosen, and the notice says so; a
// failure writes nothing and says why. The size and folder are kept for the next export.
void TestSketchFiles::exportWritesTheChosenFile()
{
    QFETCH(QString, name);
    QFETCH(int, side);
    QFETCH(QString, written);
    QFETCH(QString, notice);

    // Each row writes into out, which starts empty in the fresh home from init.
    QVERIFY(QDir().mkpath(file(QStringLiteral("out"))));
    QSignalSpy exported(m_files.get(), &SketchFiles::exported);
    const int sideBefore = m_files->exportSide();
    m_files->exportSketch(QUrl::fromLocalFile(file(QStringLiteral("out/") + name)), side);
    if (exported.isEmpty()) // a refusal ends at once
        QVERIFY(exported.wait(20000));
    QCOMPARE(exported.size(), 1);

    QVERIFY(m_files->isNoticeVisible());
    QVERIFY2(m_files->noticeText().startsWith(notice), qPrintable(m_files->noticeText()));
    // The notice is marked as failed exactly when no file is expected.
    QCOMPARE(m_files->noticeFailed(), written.isEmpty());
    if (written.isEmpty()) {
        // A refusal leaves no partial file behind, and the last export size is kept.
        QCOMPARE(QDir(file(QStringLiteral("out"))).entryList(QDir::Files), QStringList());
        QCOMPARE(m_files->exportSide(), sideBefore);
        return;
    }
    // The reader is told the format is PNG, and it reads the size from the header without decoding
    // the whole image.
    QImageReader reader(file(QStringLiteral("out/") + written), "png");
    QCOMPARE(reader.size(), QSize(side, side));
    QCOMPARE(m_files->exportSide(), side);
    QCOMPARE(m_files->exportFolder(), QUrl::fromLocalFile(file(QStringLiteral("out"))));
    // The dialog offers that size first next time, and every size once.
    QVERIFY(m_files->exportFilters().first().startsWith(QStringLiteral("PNG, %1 ").arg(side)));
    // Each filter must name its own side, and the sorted list of sides must equal exportSides(),
    // so every size appears exactly once.
    QList<int> offered;
    for (int i = 0; i < m_files->exportFilters().size(); ++i) {
        QVERIFY(m_files->exportFilters().at(i).contains(
            QStringLiteral("%1 × %1").arg(m_files->exportSideAt(i))));
        offered.append(m_files->exportSideAt(i));
    }
    QCOMPARE(offered.first(), side);
    std::sort(offered.begin(), offered.end());
    QCOMPARE(offered, SketchFiles::exportSides());
    // The whole document: the request picture, drawn larger.
    const QImage image =
        reader.read().scaled(768, 768, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QImage snapshot = canvas()->renderSquare();
    int far = 0;
    for (int y = 0; y < 768; y += 7)
        for (int x = 0; x < 768; x += 7)
            far += !near(image.pixel(x, y), snapshot.pixel(x, y), 60);
    // Fewer than 40 of the 12100 sampled points may fail near with tolerance 60, which allows for
    // scaling and smoothing.
    QVERIFY2(far < 40, qPrintable(QString::number(far)));
}

QTEST_MAIN(TestSketchFiles)
#include "tst_sketchfiles.moc"
