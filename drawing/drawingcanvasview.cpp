#include "drawingcanvasview.h"

#include "console.h"
#include "drawingcanvasviewmodel.h"
#include "toolpicker.h"

#include <QQuickWindow>

Coordinator::Coordinator(Parent parent, QObject *qobjectParent)
    : QObject(qobjectParent), parent(std::move(parent))
{}

Coordinator::~Coordinator()
{
    if (m_canvas && m_canvas->delegate() == this)
        m_canvas->setDelegate(nullptr);
}

void Coordinator::canvasViewDrawingDidChange(CanvasView *)
{
    // Never inside the notification: the snapshot and the save run on a later turn.
    if (DrawingCanvasViewModel *viewModel = parent.viewModel)
        QMetaObject::invokeMethod(viewModel, &DrawingCanvasViewModel::updateDrawingData,
                                  Qt::QueuedConnection);
}

DrawingCanvasView::DrawingCanvasView(QQuickItem *parent) : QQuickItem(parent) {}

DrawingCanvasView::~DrawingCanvasView()
{
    uninstall();
}

void DrawingCanvasView::setShowTools(bool showTools)
{
    if (showTools == m_showTools)
        return;
    m_showTools = showTools;
    m_focusGivenTo = nullptr;
    emit showToolsChanged();
    scheduleUpdate();
}

void DrawingCanvasView::setViewModel(DrawingCanvasViewModel *viewModel)
{
    if (viewModel == m_viewModel)
        return;
    uninstall();
    m_viewModel = viewModel;
    emit viewModelChanged();
    if (m_viewModel)
        install();
}

void DrawingCanvasView::install()
{
    m_coordinator = new Coordinator({m_showTools, m_viewModel}, this);
    m_canvas = makeView();
    if (!m_canvas)
        return;
    m_connections << connect(m_viewModel, &DrawingCanvasViewModel::drawingDataChanged, this,
                             &DrawingCanvasView::scheduleUpdate)
                  << connect(m_viewModel, &DrawingCanvasViewModel::canvasViewChanged, this,
                             &DrawingCanvasView::scheduleUpdate);
    updateView();
}

void DrawingCanvasView::uninstall()
{
    m_focusGivenTo = nullptr;
    for (const QMetaObject::Connection &c : std::as_const(m_connections))
        disconnect(c);
    m_connections.clear();
    // The canvas stays with the view model; only the bridge's hold on it ends.
    if (m_canvas && m_canvas->parentItem() == this)
        m_canvas->setParentItem(nullptr);
    m_canvas = nullptr;
    delete m_coordinator;
    m_coordinator = nullptr;
}

CanvasView *DrawingCanvasView::makeView()
{
    CanvasView *canvas = m_viewModel->canvasView();
    if (!canvas)
        return nullptr;
    canvas->setTool(Tool{InkType::Pen, Qt::black, 10.0f});
    canvas->setDelegate(m_coordinator);
    m_coordinator->m_canvas = canvas;
    canvas->touchMoveListeners.append([](const QList<QEventPoint> &) {});

    canvas->setParentItem(this);
    canvas->setPosition(QPointF(0, 0));
    canvas->setSize(size());
    return canvas;
}

void DrawingCanvasView::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (m_canvas && m_canvas->parentItem() == this)
        m_canvas->setSize(newGeometry.size());
}

void DrawingCanvasView::scheduleUpdate()
{
    // Like a declarative view, one update per turn however many inputs changed. Before
    // installation there is nothing to update: installing runs the first update itself.
    if (m_updateScheduled || !m_viewModel || !m_canvas)
        return;
    m_updateScheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_updateScheduled = false;
            if (m_viewModel && m_canvas)
                updateView();
        },
        Qt::QueuedConnection);
}

void DrawingCanvasView::updateView()
{
    if (m_showTools)
        showToolPicker();
    // The stored drawing is the document's to restore (it has started already); the JPEG
    // snapshot that replaces it after the first change is no drawing, and is left alone.
}

void DrawingCanvasView::showToolPicker()
{
    if (!m_viewModel || !m_canvas)
        return;
    ToolPicker *picker = m_viewModel->toolPicker();
    picker->setVisible(true, m_canvas);
    picker->addObserver(m_canvas);
    // Once each time the tools are asked for: a later change of the drawing (an undo pressed
    // from the keyboard, a restored drawing) leaves the keyboard focus where the user put it.
    if (m_focusGivenTo == m_canvas)
        return;
    m_focusGivenTo = m_canvas;
    QMetaObject::invokeMethod(
        m_canvas,
        [canvas = m_canvas] {
            // Never taken from a control the keyboard is on, nor from a sheet or menu that
            // opened meanwhile.
            const QQuickWindow *window = canvas->window();
            for (QQuickItem *holder = window ? window->activeFocusItem() : nullptr; holder;
                 holder = holder->parentItem()) {
                if (holder->activeFocusOnTab() || holder->inherits("QQuickPopupItem"))
                    return;
            }
            canvas->forceActiveFocus();
        },
        Qt::QueuedConnection);
}
