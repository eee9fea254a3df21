#pragma once

#include <QObject>
#include <QPointer>
#include <QUndoStack>
#include <QtQml/qqmlregistration.h>

class DrawingCanvasViewModel;
Q_MOC_INCLUDE("drawingcanvasviewmodel.h")

// The screen's undo, redo and clear buttons. Undo and redo run on a later turn of the event
// loop; clear assigns an empty drawing at once, as one undoable step. Each change reaches
// the snapshot and the file through the canvas's change notification. GUI thread.
class DrawingActions : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(
        DrawingCanvasViewModel *viewModel READ viewModel WRITE setViewModel NOTIFY viewModelChanged)
    Q_PROPERTY(QUndoStack *undoStack READ undoStack WRITE setUndoStack NOTIFY undoStackChanged)

public:
    explicit DrawingActions(QObject *parent = nullptr);

    DrawingCanvasViewModel *viewModel() const { return m_viewModel; }
    void setViewModel(DrawingCanvasViewModel *viewModel);
    QUndoStack *undoStack() const { return m_undoStack; }
    void setUndoStack(QUndoStack *undoStack);

    Q_INVOKABLE void undo() { scheduleUndo(m_undoStack); }
    Q_INVOKABLE void redo() { scheduleRedo(m_undoStack); }
    Q_INVOKABLE void clear() { clearDrawing(m_viewModel); }

    // Without a stack nothing happens.
    static void scheduleUndo(QUndoStack *stack);
    static void scheduleRedo(QUndoStack *stack);
    static void clearDrawing(DrawingCanvasViewModel *viewModel);

signals:
    void viewModelChanged();
    void undoStackChanged();

private:
    QPointer<DrawingCanvasViewModel> m_viewModel;
    QPointer<QUndoStack> m_undoStack;
};
