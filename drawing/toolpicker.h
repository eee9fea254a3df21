#pragma once

#include "drawing.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

class CanvasView;
class QQuickItem;

// The tool palette: which ink, colour and width the canvas draws with. The palette's look
// is QML; this is its state. Observing canvases take the selected tool whenever the
// selection changes. GUI thread.
class ToolPicker : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The drawing document owns the tool picker.")
    // True while showing was requested and the first responder holds the active focus, or
    // keepShown is set.
    Q_PROPERTY(bool visible READ isVisible NOTIFY visibleChanged)
    // Shown as requested wherever the focus is: set by the screen while nothing covers the
    // canvas, so that moving the keyboard focus to the palette itself, a button or the kept
    // pictures does not take the palette away.
    Q_PROPERTY(bool keepShown READ keepShown WRITE setKeepShown NOTIFY keepShownChanged)
    // InkType as int: 0 pen, 1 pencil, 2 marker, 3 eraser.
    Q_PROPERTY(int inkType READ inkType WRITE setInkType NOTIFY selectedToolChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY selectedToolChanged)
    Q_PROPERTY(qreal width READ width WRITE setWidth NOTIFY selectedToolChanged)
    Q_PROPERTY(QList<QColor> colors READ colors CONSTANT)
    Q_PROPERTY(QList<qreal> widths READ widths CONSTANT)
    // The key that picks each ink, in InkType order: pen, pencil, marker, eraser.
    Q_PROPERTY(QStringList inkKeys READ inkKeys CONSTANT)

public:
    explicit ToolPicker(QObject *parent = nullptr);

    Tool selectedTool() const { return m_selectedTool; }
    void setSelectedTool(const Tool &tool);

    int inkType() const { return int(m_selectedTool.inkType); }
    void setInkType(int inkType);
    QColor color() const { return m_selectedTool.color; }
    void setColor(const QColor &color);
    qreal width() const { return m_selectedTool.width; }
    void setWidth(qreal width);

    static QList<QColor> colors();
    // The name a person would say for one of colors() ("Red"); the #rrggbb text for any other.
    Q_INVOKABLE static QString colorName(const QColor &color);
    static QList<qreal> widths();
    static QStringList inkKeys();

    // The ink's key: pen, pencil and marker are chosen; the eraser's key toggles it, back to
    // the ink in use before.
    Q_INVOKABLE void pressInkKey(int inkType);
    // The next width of widths() up or down from the current one (which may lie between two).
    Q_INVOKABLE void wider();
    Q_INVOKABLE void narrower();

    bool isVisible() const;
    bool keepShown() const { return m_keepShown; }
    void setKeepShown(bool keep);
    // Shows (or stops showing) the palette for as long as `firstResponder` has active focus.
    void setVisible(bool visible, QQuickItem *firstResponder);
    // Idempotent; a destroyed canvas drops out by itself.
    void addObserver(CanvasView *canvas);
    void removeObserver(CanvasView *canvas);
    bool isObserver(const CanvasView *canvas) const;

signals:
    void visibleChanged();
    void keepShownChanged();
    void selectedToolChanged();

private:
    void updateVisible();

    Tool m_selectedTool;
    // The ink to go back to when the eraser's key is pressed again.
    InkType m_inkBeforeEraser = InkType::Pen;
    bool m_visibleRequested = false;
    bool m_visible = false;
    bool m_keepShown = false;
    QPointer<QQuickItem> m_firstResponder;
    QMetaObject::Connection m_focusConnection;
    QList<QPointer<CanvasView>> m_observers;
};
