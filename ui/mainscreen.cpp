#include "mainscreen.h"

#include "canvasview.h"
#include "drawingactions.h"
#include "userdefaults.h"

#include <QRandomGenerator>

#include <limits>

MainScreen::MainScreen(Setup setup, QObject *parent)
    : QObject(parent), m_appState(setup.appState), m_contactUrl(std::move(setup.contactUrl))
{
    // The live session first (its key fetch starts now), then the drawing document (which
    // reads the drawing file synchronously).
    m_liveImage = new LiveImage(std::move(setup.live), this);
    auto *canvas = new CanvasView;
    canvas->setUndoStack(&m_undoStack);
    canvas->setSnapshotSide(setup.requestImageSize);
    m_viewModel = new DrawingCanvasViewModel(canvas, this);
    m_history = new PictureHistory(std::move(setup.history), this);
    m_files = new SketchFiles(m_viewModel, this);

    connect(m_liveImage, &LiveImage::seedChanged, this, &MainScreen::seedChanged);
    // Every picture the loop shows is a candidate for the history; the newest that stands
    // long enough is kept. One made from an empty canvas is shown, not kept.
    connect(m_liveImage, &LiveImage::currentImageChanged, this, [this] {
        const LiveImage::Request &made = m_liveImage->caption();
        m_history->offerLive(made.blank ? QByteArray() : m_liveImage->currentImageBytes(),
                             made.prompt, made.strength, made.seed);
    });

    // The observer does not fire for the value present when it is installed: the stored
    // drawing's bytes, or nothing. The restored drawing's first snapshot is what goes out.
    m_observedDrawingData = m_viewModel->drawingData();
    connect(m_viewModel, &DrawingCanvasViewModel::drawingDataChanged, this,
            &MainScreen::drawingDataChanged);
    // Mid-stroke pictures take the same road as finished ones, and are encoded only when the
    // session could send them.
    connect(m_viewModel, &DrawingCanvasViewModel::liveStrokeChanged, this,
            [this] { m_liveImage->sendLive(prompt(), strength()); });
    connect(m_liveImage, &LiveImage::liveSnapshotWanted, m_viewModel,
            &DrawingCanvasViewModel::requestLiveSnapshot);
    connect(m_viewModel, &DrawingCanvasViewModel::liveSnapshot, m_liveImage,
            &LiveImage::liveSnapshotReady);
    connect(m_liveImage, &LiveImage::statusChanged, this, &MainScreen::statusChanged);
    connect(m_viewModel, &DrawingCanvasViewModel::saveErrorChanged, this,
            &MainScreen::storageNoticeChanged);
    connect(m_history, &PictureHistory::saveErrorChanged, this,
            &MainScreen::storageNoticeChanged);
    m_settingsNoticeTimer.setSingleShot(true);
    m_settingsNoticeTimer.setInterval(settingsNoticeMs);
    connect(&m_settingsNoticeTimer, &QTimer::timeout, this, &MainScreen::dismissSettingsNotice);
    // From whichever thread wrote: queued here.
    connect(UserDefaults::notifier(), &SettingsNotifier::writeFailed, this,
            [this](const QString &reason) {
                m_settingsError = reason;
                m_settingsNoticeTimer.start();
                emit storageNoticeChanged();
            });
    connect(m_liveImage, &LiveImage::currentImageChanged, this, &MainScreen::pictureChanged);
    connect(&m_undoStack, &QUndoStack::canUndoChanged, this, &MainScreen::undoStateChanged);
    connect(&m_undoStack, &QUndoStack::canRedoChanged, this, &MainScreen::undoStateChanged);
    if (m_appState) {
        setSheetOpen(m_appState->showSettings());
        connect(m_appState, &AppStateManager::showSettingsChanged, this,
                [this] { setSheetOpen(m_appState->showSettings()); });
    }
}

MainScreen::~MainScreen()
{
    // Exports in progress hold only copies of the drawing; they finish without it.
    delete m_files;
    m_files = nullptr;
    // The canvas registers commands with the stack: let it go before the stack does.
    delete m_viewModel;
    m_viewModel = nullptr;
}

void MainScreen::drawingDataChanged()
{
    const std::optional<QByteArray> &data = m_viewModel->drawingData();
    if (data == m_observedDrawingData)
        return; // byte for byte the same: nothing new to send
    m_observedDrawingData = data;
    sendSnapshot(data);
}

void MainScreen::sendSnapshot(const std::optional<QByteArray> &snapshot)
{
    emit snapshotOffered(snapshot.has_value());
    // A drawing file is never sent as a picture.
    if (!snapshot || m_viewModel->holdsStoredDrawing())
        return;
    m_liveImage->send(*snapshot, prompt(), strength(), m_viewModel->drawingDataIsBlank());
}

QString MainScreen::prompt() const
{
    return UserDefaults::prompt();
}

void MainScreen::setPrompt(const QString &prompt)
{
    UserDefaults::setPrompt(prompt);
    emit promptChanged();
    if (m_sheetOpen && prompt != m_observedPrompt) {
        m_observedPrompt = prompt;
        sendSnapshot(m_viewModel->drawingData());
    }
}

double MainScreen::strength() const
{
    return UserDefaults::strength();
}

void MainScreen::setStrength(double strength)
{
    UserDefaults::setStrength(strength);
    emit strengthChanged(); // travels with the next request; sends nothing itself
}

void MainScreen::setIsPortrait(bool isPortrait)
{
    if (isPortrait == m_isPortrait)
        return;
    m_isPortrait = isPortrait;
    emit isPortraitChanged();
}

void MainScreen::setDrawingViewSize(QSizeF size)
{
    if (size == m_drawingViewSize)
        return;
    m_drawingViewSize = size;
    emit drawingViewSizeChanged();
}

void MainScreen::setSheetOpen(bool open)
{
    if (open == m_sheetOpen)
        return;
    m_sheetOpen = open;
    if (open)
        m_observedPrompt = prompt(); // the value present when the sheet opens sends nothing
    emit sheetOpenChanged();
}

void MainScreen::newVariation()
{
    // Positive and within 32 bits, which any model's seed takes; never the one in use.
    qint64 seed = m_liveImage->seed();
    while (seed == m_liveImage->seed())
        seed = QRandomGenerator::global()->bounded(1, std::numeric_limits<qint32>::max());
    m_liveImage->setSeed(seed);
    sendSnapshot(m_viewModel->drawingData());
}

void MainScreen::resetSeed()
{
    if (m_liveImage->seed() == LcmInput::kSeed)
        return;
    m_liveImage->setSeed(LcmInput::kSeed);
    sendSnapshot(m_viewModel->drawingData());
}

void MainScreen::keepCurrentImage()
{
    const LiveImage::Request &made = m_liveImage->caption();
    if (m_liveImage->hasCurrentImage() && !made.blank)
        m_history->keep(m_liveImage->currentImageBytes(), made.prompt, made.strength, made.seed);
}

void MainScreen::undo()
{
    DrawingActions::scheduleUndo(&m_undoStack);
}

void MainScreen::redo()
{
    DrawingActions::scheduleRedo(&m_undoStack);
}

void MainScreen::clear()
{
    DrawingActions::clearDrawing(m_viewModel);
}

QString MainScreen::storageNotice() const
{
    QStringList lines;
    if (!m_viewModel->saveError().isEmpty())
        lines << tr("The drawing could not be saved: %1. It stays open here and is saved as "
                    "soon as it can be.")
                     .arg(m_viewModel->saveError());
    if (!m_history->saveError().isEmpty())
        lines << tr("A kept picture could not be saved: %1. It stays in the strip, marked, "
                    "and is saved as soon as it can be.")
                     .arg(m_history->saveError());
    if (!m_settingsError.isEmpty())
        lines << tr("A setting could not be saved: %1.").arg(m_settingsError);
    return lines.join(QLatin1Char('\n'));
}

void MainScreen::dismissSettingsNotice()
{
    m_settingsNoticeTimer.stop();
    if (m_settingsError.isEmpty())
        return;
    m_settingsError.clear();
    emit storageNoticeChanged();
}
