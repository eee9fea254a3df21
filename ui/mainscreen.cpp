#include "mainscreen.h"

#include "canvasview.h"
#include "drawingactions.h"
#include "userdefaults.h"

#include <QRandomGenerator>

#include <limits>

namespace {
MainScreen::LiveImageSetupFactory &setupFactory()
{
    static MainScreen::LiveImageSetupFactory factory;
    return factory;
}
} // namespace

void MainScreen::setLiveImageSetupFactory(LiveImageSetupFactory factory)
{
    setupFactory() = std::move(factory);
}

MainScreen::MainScreen(QObject *parent) : QObject(parent)
{
    // The live session first (its key fetch starts now), then the drawing document (which
    // reads the drawing file synchronously).
    m_liveImage = new LiveImage(setupFactory() ? setupFactory()() : LiveImage::Setup{}, this);
    auto *canvas = new CanvasView;
    canvas->setUndoStack(&m_undoStack);
    m_viewModel = new DrawingCanvasViewModel(canvas, this);
    m_history = new PictureHistory({}, this);

    connect(m_liveImage, &LiveImage::seedChanged, this, &MainScreen::seedChanged);
    // Every picture the loop shows is a candidate for the history; the newest that stands
    // long enough is kept.
    connect(m_liveImage, &LiveImage::currentImageChanged, this, [this] {
        m_history->offerLive(m_liveImage->currentImageBytes(), captionPrompt(), captionStrength(),
                             m_liveImage->seed());
    });

    // The observer does not fire for the value present when it is installed; the session
    // keeps it and sends it once connected, so a restored drawing gets its picture.
    m_observedDrawingData = m_viewModel->drawingData();
    m_liveImage->rememberSnapshot(m_observedDrawingData);
    connect(m_viewModel, &DrawingCanvasViewModel::drawingDataChanged, this,
            &MainScreen::drawingDataChanged);
    // Mid-stroke pictures take the same road as finished ones.
    connect(m_viewModel, &DrawingCanvasViewModel::liveSnapshot, this,
            [this](const QByteArray &jpeg) { sendSnapshot(jpeg); });
    connect(m_liveImage, &LiveImage::statusChanged, this, &MainScreen::statusChanged);
    connect(m_liveImage, &LiveImage::currentImageChanged, this, &MainScreen::pictureChanged);
    connect(&m_undoStack, &QUndoStack::canUndoChanged, this, &MainScreen::undoStateChanged);
    connect(&m_undoStack, &QUndoStack::canRedoChanged, this, &MainScreen::undoStateChanged);
}

MainScreen::~MainScreen()
{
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
    m_liveImage->sendSnapshot(snapshot);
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
    if (m_liveImage->hasCurrentImage())
        m_history->keep(m_liveImage->currentImageBytes(), captionPrompt(), captionStrength(),
                        m_liveImage->seed());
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
