/*
 * Keeps the palette's selected tool and whether the palette is shown. Every change to ink, colour
 * or width goes through setSelectedTool, which clamps the width, remembers the ink in use before
 * the eraser, hands the tool to each live observing canvas and then emits selectedToolChanged.
 * updateVisible decides visibility from three inputs: the request given to setVisible, keepShown,
 * and the active focus of the first responder, whose focus changes are connected to it.
 */
#include "toolpicker.h"

#include "canvasview.h"

#include <QCoreApplication>
#include <QQuickItem>

#include <algorithm>
#include <iterator>

ToolPicker::ToolPicker(QObject *parent) : QObject(parent) {}

void ToolPicker::setSelectedTool(const Tool &tool)
{
    Tool t = tool;
    // The width is clamped before the comparison, so a width that clamps to the current one
    // changes nothing and emits nothing.
    t.width = std::clamp(t.width, Tool::minimumWidth, Tool::maximumWidth);
    if (t == m_selectedTool)
        return;
    // However the eraser is chosen, its key goes back to the ink before it.
    if (t.inkType == InkType::Eraser && m_selectedTool.inkType != InkType::Eraser)
        m_inkBeforeEraser = m_selectedTool.inkType;
    m_selectedTool = t;
    // Canvases destroyed since they were added are now null QPointers; dropping them first keeps
    // the loop from calling through null.
    m_observers.removeAll(nullptr);
    for (const QPointer<CanvasView> &canvas : std::as_const(m_observers))
        canvas->setTool(m_selectedTool);
    emit selectedToolChanged();
}

void ToolPicker::setInkType(int inkType)
{
    // Values from QML arrive as int; anything below Pen or above Eraser is ignored rather than
    // cast.
    if (inkType < int(InkType::Pen) || inkType > int(InkType::Eraser))
        return;
    Tool t = m_selectedTool;
    t.inkType = InkType(inkType);
    setSelectedTool(t);
}

void ToolPicker::setColor(const QColor &color)
{
    if (!color.isValid())
        return;
    Tool t = m_selectedTool;
    t.color = color;
    setSelectedTool(t);
}

void ToolPicker::setWidth(qreal width)
{
    Tool t = m_selectedTool;
    t.width = float(width);
    setSelectedTool(t);
}

QList<QColor> ToolPicker::colors()
{
    // The order is shared with colorName's table: entry i here is named by names[i] there.
    return {QColor(Qt::black),        QColor(0x80, 0x80, 0x80), QColor(0xE5, 0x39, 0x35),
            QColor(0xFB, 0x8C, 0x00), QColor(0xFD, 0xD8, 0x35), QColor(0x43, 0xA0, 0x47),
            QColor(0x1E, 0x88, 0xE5), QColor(0x8E, 0x24, 0xAA), QColor(Qt::white)};
}

QString ToolPicker::colorName(const QColor &color)
{
    // In the order of colors().
    static const char *const names[] = {
        QT_TRANSLATE_NOOP("ToolPicker", "Black"),  QT_TRANSLATE_NOOP("ToolPicker", "Grey"),
        QT_TRANSLATE_NOOP("ToolPicker", "Red"),    QT_TRANSLATE_NOOP("ToolPicker", "Orange"),
        QT_TRANSLATE_NOOP("ToolPicker", "Yellow"), QT_TRANSLATE_NOOP("ToolPicker", "Green"),
        QT_TRANSLATE_NOOP("ToolPicker", "Blue"),   QT_TRANSLATE_NOOP("ToolPicker", "Purple"),
        QT_TRANSLATE_NOOP("ToolPicker", "White")};
    const QList<QColor> all = colors();
    static_assert(std::size(names) == 9);
    for (qsizetype i = 0; i < all.size() && i < qsizetype(std::size(names)); ++i) {
        // rgb() is always opaque, so a translucent colour with the same red, green and blue still
        // gets the name.
        if (all[i].rgb() == color.rgb())
            return QCoreApplication::translate("ToolPicker", names[i]);
    }
    return color.name();
}

QList<qreal> ToolPicker::widths()
{
    // Must stay ascending, because wider and narrower search it with upper_bound and lower_bound.
    return {2, 5, 10, 20, 40};
}

QStringList ToolPicker::inkKeys()
{
    return {QStringLiteral("B"), QStringLiteral("N"), QStringLiteral("M"), QStringLiteral("E")};
}

void ToolPicker::pressInkKey(int inkType)
{
    if (inkType < int(InkType::Pen) || inkType > int(InkType::Eraser))
        return;
    // Only the eraser's key toggles: pressed while erasing, it returns to m_inkBeforeEraser, which
    // setSelectedTool recorded when the eraser was picked.
    if (InkType(inkType) == InkType::Eraser && m_selectedTool.inkType == InkType::Eraser)
        setInkType(int(m_inkBeforeEraser));
    else
        setInkType(inkType);
}

void ToolPicker::wider()
{
    const QList<qreal> steps = widths();
    // Gives the first step strictly above the width: 7 goes to 10, 10 goes to 20, and at 40
    // nothing lies above, so nothing changes.
    const auto next = std::upper_bound(steps.cbegin(), steps.cend(), width());
    if (next != steps.cend())
        setWidth(*next);
}

void ToolPicker::narrower()
{
    const QList<qreal> steps = widths();
    // lower_bound finds the first step not below the width, so the one before it is strictly
    // smaller: 7 and 10 both go to 5, and at 2 there is none.
    const auto next = std::lower_bound(steps.cbegin(), steps.cend(), width());
    if (next != steps.cbegin())
        setWidth(*std::prev(next));
}

bool ToolPicker::isVisible() const
{
    return m_visible;
}

void ToolPicker::setVisible(bool visible, QQuickItem *firstResponder)
{
    m_visibleRequested = visible;
    // The focus connection is remade only when the responder changes, so repeated calls with the
    // same item keep a single connection.
    if (firstResponder != m_firstResponder) {
        disconnect(m_focusConnection);
        m_firstResponder = firstResponder;
        if (firstResponder)
            m_focusConnection = connect(firstResponder, &QQuickItem::activeFocusChanged, this,
                                        &ToolPicker::updateVisible);
    }
    updateVisible();
}

void ToolPicker::setKeepShown(bool keep)
{
    if (keep == m_keepShown)
        return;
    m_keepShown = keep;
    emit keepShownChanged();
    updateVisible();
}

void ToolPicker::updateVisible()
{
    // With a request and a responder, keepShown shows the palette even while the responder lacks
    // focus; without a responder it is hidden.
    const bool visible = m_visibleRequested && m_firstResponder &&
                         (m_keepShown || m_firstResponder->hasActiveFocus());
    if (visible == m_visible)
        return;
    m_visible = visible;
    emit visibleChanged();
}

void ToolPicker::addObserver(CanvasView *canvas)
{
    if (canvas && !isObserver(canvas))
        m_observers.append(canvas);
}

void ToolPicker::removeObserver(CanvasView *canvas)
{
    m_observers.removeAll(canvas);
}

bool ToolPicker::isObserver(const CanvasView *canvas) const
{
    return std::any_of(m_observers.cbegin(), m_observers.cend(),
                       [canvas](const QPointer<CanvasView> &o) { return o == canvas; });
}
