/*
 * Keeps the view model and undo stack behind QPointers, so a destroyed one reads as null and its
 * action does nothing; each setter emits its signal only when the pointer really changes.
 */
#include "drawingactions.h"

#include "canvasview.h"
#include "drawingcanvasviewmodel.h"

DrawingActions::DrawingActions(QObject *parent) : QObject(parent) {}

void DrawingActions::setViewModel(DrawingCanvasViewModel *viewModel)
{
    if (viewModel == m_viewModel)
        return;
    m_viewModel = viewModel;
    emit viewModelChanged();
}

void DrawingActions::setUndoStack(QUndoStack *undoStack)
{
    if (undoStack == m_undoStack)
        return;
    m_undoStack = undoStack;
    emit undoStackChanged();
}

void DrawingActions::scheduleUndo(QUndoStack *stack)
{
    // Queued, so the undo runs after the current event has finished, not inside whatever handler
    // pressed the button.
    if (stack)
        QMetaObject::invokeMethod(stack, &QUndoStack::undo, Qt::QueuedConnection);
}

void DrawingActions::scheduleRedo(QUndoStack *stack)
{
    if (stack)
        QMetaObject::invokeMethod(stack, &QUndoStack::redo, Qt::QueuedConnection);
}

void DrawingActions::clearDrawing(DrawingCanvasViewModel *viewModel)
{
    if (viewModel && viewModel->canvasView())
        viewModel->canvasView()->replaceDrawing(Drawing(), QObject::tr("Clear"));
}
