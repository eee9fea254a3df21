#pragma once

#include "canvasview.h"

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

class DrawingCanvasViewModel;
Q_MOC_INCLUDE("drawingcanvasviewmodel.h")

// The bridge's listener on the canvas (the name comes from the platform's view-bridge
// pattern, where a "coordinator" is the delegate object a bridged view reports to).
// Receives the canvas's change notifications for one installed bridge and turns each into
// one updateDrawingData on a later turn of the event loop. GUI thread.
class Coordinator : public QObject, public CanvasViewDelegate
{
    Q_OBJECT

public:
    // What the coordinator keeps of the bridge that created it.
    struct Parent
    {
        bool showTools = false;
        QPointer<DrawingCanvasViewModel> viewModel;
    };

    explicit Coordinator(Parent parent, QObject *qobjectParent = nullptr);
    ~Coordinator() override;

    // Hides QObject::parent(); call QObject::parent() for the owning object.
    const Parent parent;

    void canvasViewDrawingDidChange(CanvasView *canvasView) override;

private:
    QPointer<CanvasView> m_canvas;
    friend class DrawingCanvasView;
};

// Places the drawing document's canvas in a QML layout. Installing it (setting viewModel)
// creates a Coordinator, sets the canvas up (black pen of width 10, delegate, one touch-move
// listener) and runs the update: show the tool picker if showTools, and say why drawingData
// is not a drawing once it holds a snapshot. The update runs again, once per event-loop turn
// at most, whenever showTools changes or the view model publishes. The canvas belongs to the
// view model and outlives the bridge; the document restores the stored drawing into it
// itself, off the GUI thread, so a large one does not hold up the first frame. GUI thread.
class DrawingCanvasView : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool showTools READ showTools WRITE setShowTools NOTIFY showToolsChanged)
    Q_PROPERTY(
        DrawingCanvasViewModel *viewModel READ viewModel WRITE setViewModel NOTIFY viewModelChanged)

public:
    explicit DrawingCanvasView(QQuickItem *parent = nullptr);
    ~DrawingCanvasView() override;

    bool showTools() const { return m_showTools; }
    void setShowTools(bool showTools);
    DrawingCanvasViewModel *viewModel() const { return m_viewModel; }
    void setViewModel(DrawingCanvasViewModel *viewModel);

    Coordinator *coordinator() const { return m_coordinator; }

    // Shows the view model's tool picker for the canvas, makes the canvas observe it and,
    // on the next turn, gives the canvas the active focus. Never hides the picker.
    Q_INVOKABLE void showToolPicker();

signals:
    void showToolsChanged();
    void viewModelChanged();

protected:
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    void install();
    void uninstall();
    CanvasView *makeView();
    void updateView();
    void scheduleUpdate();

    bool m_showTools = false;
    QPointer<DrawingCanvasViewModel> m_viewModel;
    Coordinator *m_coordinator = nullptr;
    QPointer<CanvasView> m_canvas;
    // The canvas the tools last gave the focus to; null: give it again at the next update.
    QPointer<CanvasView> m_focusGivenTo;
    QList<QMetaObject::Connection> m_connections;
    bool m_updateScheduled = false;
};
