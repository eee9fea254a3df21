#include "canvasview.h"

#include "strokepainter.h"

#include <QDateTime>
#include <QPainter>
#include <QPointingDevice>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGRectangleNode>
#include <QUndoCommand>
#include <QUndoStack>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

namespace {

// Closer input samples than this (item points) add nothing visible and only cost memory.
constexpr qreal minimumPointSpacing = 0.5;
// Keeps every stored coordinate inside what the file format accepts.
constexpr float coordinateLimit = 1.0e6f;
// Up to this many strokes the display raster is redrawn at once (a few milliseconds);
// beyond, on the worker.
constexpr qsizetype synchronousRedrawStrokes = 64;

QSize documentSquare()
{
    return QSize(int(Drawing::documentSide), int(Drawing::documentSide));
}

float pressureOf(const QEventPoint &point)
{
    const QPointingDevice *device = point.device();
    if (!device || !device->capabilities().testFlag(QInputDevice::Capability::Pressure))
        return 1.0f;
    return std::clamp(float(point.pressure()), 0.0f, 1.0f);
}

// Pixels of a raster in tiles, each an image node under `layer`. Textures are owned here
// rather than by the image nodes so that replacing one frees the previous texture. Each
// tile's texture holds a copy of its pixels, never the raster's own image: a texture sharing
// the raster would make the next stroke copy the whole raster before painting, and a stroke
// only re-uploads the tiles it touched. Moving the tiles (a zoom or pan step) uploads nothing.
class TileSet
{
public:
    // Raster pixels per tile side.
    static constexpr int tileSide = 256;

    explicit TileSet(QSGNode *layer) : m_layer(layer) {}
    QSGNode *layer() const { return m_layer; }

    void setTiles(QQuickWindow *window, const QImage &image)
    {
        clear();
        m_tiledSize = image.size();
        for (int y = 0; y < image.height(); y += tileSide) {
            for (int x = 0; x < image.width(); x += tileSide) {
                Tile tile;
                tile.pixels = QRect(x, y, tileSide, tileSide).intersected(image.rect());
                tile.node = window->createImageNode();
                tile.node->setFiltering(QSGTexture::Linear);
                upload(window, image, tile);
                m_layer->appendChildNode(tile.node);
                m_tiles.push_back(std::move(tile));
            }
        }
        m_placedIn = QRectF();
    }

    void clear()
    {
        for (Tile &tile : m_tiles) {
            m_layer->removeChildNode(tile.node);
            delete tile.node;
        }
        m_tiles.clear();
        m_tiledSize = QSize();
        m_placedIn = QRectF();
    }

    void refreshTiles(QQuickWindow *window, const QImage &image, const QRect &changed)
    {
        if (image.size() != m_tiledSize) {
            setTiles(window, image);
            return;
        }
        for (Tile &tile : m_tiles) {
            if (tile.pixels.intersects(changed)) {
                upload(window, image, tile);
                m_placedIn = QRectF(); // the upload reset its cut
            }
        }
    }

    // Lays the tiles over `rect`, the item's rectangle showing the whole image, cut to `clip`
    // (the view's square: zoomed in, the document reaches past it, and the item may be wider).
    // Cut here rather than by a clip node, which the software renderer does not honour.
    void placeTiles(const QRectF &rect, QSize imageSize, const QRectF &clip)
    {
        if ((rect == m_placedIn && clip == m_clippedTo) || imageSize.isEmpty())
            return;
        m_placedIn = rect;
        m_clippedTo = clip;
        const qreal kx = rect.width() / imageSize.width();
        const qreal ky = rect.height() / imageSize.height();
        for (Tile &tile : m_tiles) {
            const QRect &p = tile.pixels;
            const QRectF whole(rect.x() + p.x() * kx, rect.y() + p.y() * ky, p.width() * kx,
                               p.height() * ky);
            const QRectF shown = whole.intersected(clip);
            if (shown.isEmpty()) {
                tile.node->setRect(QRectF());
                continue;
            }
            // The same cut in the tile's texture pixels.
            tile.node->setSourceRect(QRectF((shown.x() - whole.x()) / kx,
                                            (shown.y() - whole.y()) / ky, shown.width() / kx,
                                            shown.height() / ky));
            tile.node->setRect(shown);
        }
    }

private:
    struct Tile
    {
        QRect pixels;
        QSGImageNode *node = nullptr;
        std::unique_ptr<QSGTexture> texture;
    };

    static void upload(QQuickWindow *window, const QImage &image, Tile &tile)
    {
        std::unique_ptr<QSGTexture> next(window->createTextureFromImage(image.copy(tile.pixels)));
        // Texture and source first: the software renderer inspects a node as soon as it is
        // marked dirty.
        tile.node->setTexture(next.get());
        tile.node->setSourceRect(QRectF(QPointF(0, 0), QSizeF(tile.pixels.size())));
        tile.texture = std::move(next);
    }

    QSGNode *m_layer;
    std::vector<Tile> m_tiles;
    QSize m_tiledSize;
    QRectF m_placedIn;
    QRectF m_clippedTo;
};

// Children, back to front: background, the whole document's tiles, the zoomed view's sharper
// tiles of the part in view, the stroke in progress.
class CanvasNode : public QSGNode
{
public:
    explicit CanvasNode(QQuickWindow *window)
        : background(window->createRectangleNode()), base(new QSGNode), detail(new QSGNode)
    {
        // Owned by this node, as parents own their children.
        appendChildNode(background);
        appendChildNode(base.layer());
        appendChildNode(detail.layer());
    }

    QSGRectangleNode *background;
    TileSet base;
    TileSet detail;
    QSGImageNode *live = nullptr;
    std::unique_ptr<QSGTexture> liveTexture;
};

void setImage(CanvasNode *parent, QSGImageNode *&node, std::unique_ptr<QSGTexture> &texture,
              QQuickWindow *window, const QImage &image, const QRectF &rect,
              const QRectF &sourceRect)
{
    if (image.isNull()) {
        delete node;
        node = nullptr;
        texture.reset();
        return;
    }
    std::unique_ptr<QSGTexture> next(window->createTextureFromImage(image));
    const bool created = !node;
    if (created)
        node = window->createImageNode();
    // Texture and geometry first: the software renderer inspects a node as soon as it is
    // added or marked dirty.
    node->setTexture(next.get());
    node->setRect(rect);
    node->setSourceRect(sourceRect);
    texture = std::move(next);
    if (created)
        parent->appendChildNode(node);
}

} // namespace

// An edit of one canvas. It turns obsolete (and does nothing) once the canvas is gone or
// has started a new generation of its history.
class CanvasCommand : public QUndoCommand
{
public:
    CanvasCommand(CanvasView *canvas, const QString &text)
        : QUndoCommand(text), m_canvas(canvas), m_generation(canvas->m_generation)
    {}

protected:
    bool valid()
    {
        if (m_canvas && m_canvas->m_generation == m_generation)
            return true;
        setObsolete(true);
        return false;
    }

    QPointer<CanvasView> m_canvas;

private:
    quint64 m_generation;
};

// One finished stroke or erasure.
class AddStrokeCommand : public CanvasCommand
{
public:
    AddStrokeCommand(CanvasView *canvas, Stroke stroke)
        : CanvasCommand(canvas, stroke.tool.inkType == InkType::Eraser ? QObject::tr("Erase")
                                                                       : QObject::tr("Stroke")),
          m_stroke(std::move(stroke))
    {}

    void redo() override
    {
        if (valid())
            m_canvas->appendStroke(m_stroke);
    }
    void undo() override
    {
        if (valid())
            m_canvas->removeLastStroke();
    }

private:
    Stroke m_stroke;
};

// A step that assigns the whole drawing or its picture. The canvas keeps the pixels of
// whichever side is not showing, within its budget, so going back usually needs no redraw.
class KeepingCommand : public CanvasCommand
{
public:
    using CanvasCommand::CanvasCommand;
    ~KeepingCommand() override
    {
        if (m_canvas) {
            m_canvas->dropKeptRasters(m_keptBefore);
            m_canvas->dropKeptRasters(m_keptAfter);
        }
    }

protected:
    // Keeps the pixels on screen for the way back and hands over those kept for the side the
    // step turns to, if they are still kept.
    std::optional<CanvasView::Rasters> turn(bool forward)
    {
        quint64 &leaving = forward ? m_keptBefore : m_keptAfter;
        quint64 &arriving = forward ? m_keptAfter : m_keptBefore;
        // Taken first: keeping the pixels on screen may push older ones out of the budget.
        std::optional<CanvasView::Rasters> cached =
            m_canvas->takeKeptRasters(std::exchange(arriving, 0));
        leaving = m_canvas->keepRasters();
        return cached;
    }

private:
    quint64 m_keptBefore = 0;
    quint64 m_keptAfter = 0;
};

// A whole drawing assigned as one step (clear).
class ReplaceDrawingCommand : public KeepingCommand
{
public:
    ReplaceDrawingCommand(CanvasView *canvas, Drawing before, Drawing after, const QString &text)
        : KeepingCommand(canvas, text), m_before(std::move(before)), m_after(std::move(after))
    {}

    void redo() override
    {
        if (valid())
            m_canvas->assignDrawing(m_after, turn(true));
    }
    void undo() override
    {
        if (valid())
            m_canvas->assignDrawing(m_before, turn(false));
    }

private:
    Drawing m_before;
    Drawing m_after;
};

// The picture beneath the strokes placed, replaced or removed, as one step.
class PictureCommand : public KeepingCommand
{
public:
    PictureCommand(CanvasView *canvas, std::optional<DrawingPicture> before,
                   std::optional<DrawingPicture> after, const QString &text)
        : KeepingCommand(canvas, text), m_before(std::move(before)), m_after(std::move(after))
    {}

    void redo() override
    {
        if (valid())
            m_canvas->assignPicture(m_after, turn(true));
    }
    void undo() override
    {
        if (valid())
            m_canvas->assignPicture(m_before, turn(false));
    }

private:
    std::optional<DrawingPicture> m_before;
    std::optional<DrawingPicture> m_after;
};

CanvasView::CanvasView(QQuickItem *parent) : QQuickItem(parent)
{
    m_raster.reset(documentSquare(), snapshotScale(), m_drawing, Qt::white);
    setFlag(ItemHasContents, true);
    setAcceptedMouseButtons(Qt::LeftButton | Qt::MiddleButton);
    setAcceptTouchEvents(true);
    // Whether the pointer is over the canvas decides what Space does.
    setAcceptHoverEvents(true);
    // A parent given to the constructor put the item in its scene before itemChange() could
    // reach this class.
    watchWindow(window());
    if (window())
        setDisplayScale(window()->effectiveDevicePixelRatio());
}

CanvasView::~CanvasView()
{
    if (m_filteredWindow)
        m_filteredWindow->removeEventFilter(this);
}

void CanvasView::setDrawing(const Drawing &drawing, std::optional<Rasters> rendered)
{
    ++m_generation;
    // The steps that kept them do nothing from now on.
    m_keptRasters.clear();
    m_keptBytes = 0;
    setRestoring(false);
    assignDrawing(drawing, std::move(rendered));
}

void CanvasView::setRestoring(bool restoring)
{
    if (restoring == m_restoring)
        return;
    m_restoring = restoring;
    emit restoringChanged();
}

bool CanvasView::landRestored(const Drawing &restored, std::optional<Rasters> rendered)
{
    if (!m_restoring)
        return false;
    // Only strokes (and their undo and redo) can have been made meanwhile: they go on top,
    // and their undo steps stay good.
    const QList<Stroke> drawnMeanwhile = m_drawing.strokes;
    m_drawing = restored;
    m_drawing.strokes += drawnMeanwhile;
    ++m_revision;
    if (rendered && rendered->raster.scale() == m_raster.scale() &&
        !rendered->raster.image().isNull()) {
        m_raster = std::move(rendered->raster);
        for (const Stroke &stroke : drawnMeanwhile)
            m_raster.append(stroke);
        m_displayStale = rendered->display.image().isNull() || !displayRasterNeeded();
        if (!m_displayStale) {
            m_displayRaster = std::move(rendered->display);
            for (const Stroke &stroke : drawnMeanwhile)
                m_displayRaster.append(stroke);
        }
    } else {
        m_raster.reset(documentSquare(), snapshotScale(), m_drawing, Qt::white);
        m_displayStale = true;
    }
    setRestoring(false);
    refreshDisplayRaster();
    detailIsStale();
    m_rasterChanged = true;
    update();
    drawingDidChange();
    return true;
}

QList<DrawingChange> CanvasView::takeChanges()
{
    return std::exchange(m_changes, {});
}

void CanvasView::record(DrawingChange change)
{
    // Nobody may be taking them (a canvas without a document): the drawing itself then
    // stands for all of them.
    constexpr qsizetype longRun = 256;
    if (m_changes.size() >= longRun)
        m_changes = {DrawingChange::replace(m_drawing)};
    else
        m_changes.append(std::move(change));
}

CanvasView::RasterPlan CanvasView::rasterPlan() const
{
    return {snapshotScale(), wantedDisplayScale()};
}

CanvasView::Rasters CanvasView::renderRasters(const Drawing &drawing, const RasterPlan &plan,
                                              const std::atomic<bool> *cancel)
{
    Rasters rasters;
    rasters.raster.reset(documentSquare(), plan.snapshotScale, drawing, Qt::white, cancel);
    if (plan.displayScale > 0 && plan.displayScale != plan.snapshotScale)
        rasters.display.reset(documentSquare(), plan.displayScale, drawing, Qt::transparent,
                              cancel);
    return rasters;
}

void CanvasView::setSnapshotSide(int side)
{
    side = std::clamp(side, minimumSnapshotSide, maximumSnapshotSide);
    if (side == m_snapshotSide)
        return;
    m_snapshotSide = side;
    m_raster.reset(documentSquare(), snapshotScale(), m_drawing, Qt::white);
    m_rasterChanged = true;
    update();
}

bool CanvasView::replaceDrawing(const Drawing &drawing, const QString &actionText)
{
    if (m_restoring)
        return false;
    if (m_undoStack)
        m_undoStack->push(new ReplaceDrawingCommand(this, m_drawing, drawing, actionText));
    else
        assignDrawing(drawing);
    return true;
}

bool CanvasView::setPicture(std::optional<DrawingPicture> picture, const QString &actionText)
{
    if (m_restoring)
        return false;
    if (picture == m_drawing.picture)
        return true;
    if (m_undoStack)
        m_undoStack->push(
            new PictureCommand(this, m_drawing.picture, std::move(picture), actionText));
    else
        assignPicture(picture);
    return true;
}

QImage CanvasView::renderDocument(int side) const
{
    return StrokeRaster::renderDocument(m_drawing, side);
}

void CanvasView::setTool(const Tool &tool)
{
    if (tool == m_tool)
        return;
    m_tool = tool;
    emit toolChanged();
}

void CanvasView::setUndoStack(QUndoStack *stack)
{
    if (stack == m_undoStack)
        return;
    m_undoStack = stack;
    emit undoStackChanged();
}

void CanvasView::setBackgroundColor(const QColor &color)
{
    if (color == m_backgroundColor)
        return;
    m_backgroundColor = color;
    emit backgroundColorChanged();
    if (!m_detailRaster.image().isNull())
        detailIsStale();
    update();
}

QImage CanvasView::renderSquare() const
{
    return StrokeRaster::composeSquare(m_raster.image(), m_snapshotSide);
}

void CanvasView::appendStroke(const Stroke &stroke)
{
    m_drawing.strokes.append(stroke);
    record(DrawingChange::addStroke(stroke));
    ++m_revision;
    const QRect changed = m_raster.append(stroke);
    if (displayRasterShown())
        markShownChanged(m_displayRaster.append(stroke));
    else
        markShownChanged(changed);
    if (!m_detailStale && !m_detailRaster.image().isNull())
        m_detailPixelsChanged |= m_detailRaster.append(stroke);
    update();
    drawingDidChange();
}

void CanvasView::removeLastStroke()
{
    if (m_drawing.strokes.isEmpty())
        return;
    m_drawing.strokes.removeLast();
    record(DrawingChange::removeLastStroke());
    ++m_revision;
    const QRect changed = m_raster.takeLast(m_drawing);
    if (displayRasterShown()) {
        if (m_displayRaster.canTakeLast()) {
            markShownChanged(m_displayRaster.takeLast(m_drawing));
        } else {
            m_displayStale = true;
            m_rasterChanged = true;
            refreshDisplayRaster();
        }
    } else {
        markShownChanged(changed);
    }
    if (!m_detailStale && !m_detailRaster.image().isNull()) {
        if (m_detailRaster.canTakeLast())
            m_detailPixelsChanged |= m_detailRaster.takeLast(m_drawing);
        else
            detailIsStale();
    }
    update();
    drawingDidChange();
}

quint64 CanvasView::keepRasters()
{
    Rasters kept = rasters();
    const qsizetype bytes = kept.raster.memoryBytes() + kept.display.memoryBytes();
    const qsizetype budget = keptStepsBudgetImages * (kept.raster.image().sizeInBytes() +
                                                      kept.display.image().sizeInBytes());
    m_keptRasters.push_back({++m_lastKeptKey, std::move(kept), bytes});
    m_keptBytes += bytes;
    while (m_keptBytes > budget && m_keptRasters.size() > 1) {
        m_keptBytes -= m_keptRasters.front().bytes;
        m_keptRasters.pop_front();
    }
    return m_lastKeptKey;
}

std::optional<CanvasView::Rasters> CanvasView::takeKeptRasters(quint64 key)
{
    const auto it = std::find_if(m_keptRasters.begin(), m_keptRasters.end(),
                                 [key](const KeptRasters &kept) { return kept.key == key; });
    if (key == 0 || it == m_keptRasters.end())
        return std::nullopt;
    std::optional<Rasters> rasters = std::move(it->rasters);
    m_keptBytes -= it->bytes;
    m_keptRasters.erase(it);
    return rasters;
}

void CanvasView::dropKeptRasters(quint64 key)
{
    takeKeptRasters(key);
}

void CanvasView::markShownChanged(const QRect &pixels)
{
    m_shownChanged |= pixels;
}

void CanvasView::assignDrawing(const Drawing &drawing, std::optional<Rasters> cached)
{
    m_drawing = drawing;
    record(drawing.isEmpty() ? DrawingChange::clear() : DrawingChange::replace(drawing));
    ++m_revision;
    adoptRasters(std::move(cached));
    drawingDidChange();
}

void CanvasView::assignPicture(const std::optional<DrawingPicture> &picture,
                               std::optional<Rasters> cached)
{
    m_drawing.picture = picture;
    record(DrawingChange::setPicture(picture));
    ++m_revision;
    adoptRasters(std::move(cached));
    drawingDidChange();
}

void CanvasView::adoptRasters(std::optional<Rasters> cached)
{
    if (cached && cached->raster.scale() == m_raster.scale() && !cached->raster.image().isNull()) {
        // Undoing a clear of thousands of strokes would otherwise redraw every one of them.
        m_raster = std::move(cached->raster);
        m_displayStale = cached->display.image().isNull();
        if (!m_displayStale)
            m_displayRaster = std::move(cached->display);
    } else {
        m_raster.reset(documentSquare(), snapshotScale(), m_drawing, Qt::white);
        m_displayStale = true;
    }
    refreshDisplayRaster();
    detailIsStale();
    m_rasterChanged = true;
    update();
}

void CanvasView::drawingDidChange()
{
    emit drawingChanged();
    if (m_delegate)
        m_delegate->canvasViewDrawingDidChange(this);
}

qreal CanvasView::wantedDisplayScale() const
{
    return m_viewSide > 0 ? m_viewSide * m_displayScale / Drawing::documentSide : 0;
}

bool CanvasView::displayRasterNeeded() const
{
    const qreal wanted = wantedDisplayScale();
    return wanted > 0 && wanted != m_raster.scale();
}

void CanvasView::refreshDisplayRaster()
{
    const qreal wanted = wantedDisplayScale();
    if (!(wanted > 0))
        return;
    if (!displayRasterNeeded()) {
        // The snapshot raster is the screen's too.
        m_displayRaster = StrokeRaster();
        m_displayStale = true;
        return;
    }
    if (!m_displayStale && !m_displayRaster.image().isNull() && m_displayRaster.scale() == wanted)
        return;
    if (m_drawing.strokes.size() > synchronousRedrawStrokes) {
        startDisplayRender();
        return;
    }
    m_displayRaster.reset(documentSquare(), wanted, m_drawing);
    m_displayStale = false;
    m_rasterChanged = true;
    update();
}

void CanvasView::startDisplayRender()
{
    // One at a time; the one that finishes starts the next if the wish moved on meanwhile.
    if (m_displayRenderRunning)
        return;
    m_displayRenderRunning = true;
    if (!m_rasterWorker)
        m_rasterWorker = std::make_unique<Worker>(QStringLiteral("sketchmind-canvas"));
    m_rasterWorker->post([self = QPointer(this), drawing = m_drawing, revision = m_revision,
                          scale = wantedDisplayScale(), stopping = &m_rasterWorker->stopping()] {
        auto raster = std::make_shared<StrokeRaster>();
        raster->reset(documentSquare(), scale, drawing, Qt::transparent, stopping);
        if (*stopping)
            return;
        QMetaObject::invokeMethod(
            self,
            [self, raster, drawing, revision, scale] {
                self->m_displayRenderRunning = false;
                self->finishDisplayRender(std::move(*raster), drawing, revision, scale);
            },
            Qt::QueuedConnection);
    });
}

void CanvasView::finishDisplayRender(StrokeRaster raster, const Drawing &rendered, quint64 revision,
                                     qreal scale)
{
    if (scale != wantedDisplayScale()) {
        refreshDisplayRaster();
        return;
    }
    if (!catchUp(raster, rendered, revision)) {
        refreshDisplayRaster();
        return;
    }
    m_displayRaster = std::move(raster);
    m_displayStale = false;
    m_rasterChanged = true;
    update();
}

bool CanvasView::catchUp(StrokeRaster &raster, const Drawing &rendered, quint64 revision) const
{
    // Strokes added while it was drawn are painted on top; anything else means a redo.
    const qsizetype done = rendered.strokes.size();
    const bool current =
        revision == m_revision ||
        (rendered.picture == m_drawing.picture && done <= m_drawing.strokes.size() &&
         std::equal(rendered.strokes.cbegin(), rendered.strokes.cend(),
                    m_drawing.strokes.cbegin()));
    if (!current)
        return false;
    for (qsizetype i = done; i < m_drawing.strokes.size(); ++i)
        raster.append(m_drawing.strokes.at(i));
    return true;
}

CanvasView::DetailPlan CanvasView::wantedDetail() const
{
    const qreal scale = m_view.scale() * m_displayScale;
    // Fitted, the raster of the whole document is as sharp as the screen already.
    if (m_view.isFitted() || !(scale > wantedDisplayScale() * 1.01))
        return {};
    // A margin of a quarter of the view on each side: small pans need no new drawing.
    const QRectF visible = m_view.visibleDocument();
    const qreal margin = visible.width() / 4;
    const QRectF document(0, 0, Drawing::documentSide, Drawing::documentSide);
    QRectF area = visible.adjusted(-margin, -margin, margin, margin).intersected(document);
    if (area.width() * area.height() * scale * scale > maximumDetailPixels)
        area = visible;
    // On the zoomed scale's pixel grid, so its pixels and the screen's line up.
    const qreal left = std::floor(area.left() * scale) / scale;
    const qreal top = std::floor(area.top() * scale) / scale;
    const qreal right = std::ceil(area.right() * scale) / scale;
    const qreal bottom = std::ceil(area.bottom() * scale) / scale;
    return {scale, QRectF(QPointF(left, top), QPointF(right, bottom))};
}

void CanvasView::detailIsStale()
{
    m_detailStale = true;
    m_detailChanged = true;
    refreshDetailRaster();
}

void CanvasView::refreshDetailRaster()
{
    const DetailPlan wanted = wantedDetail();
    if (!(wanted.scale > 0)) {
        if (!m_detailRaster.image().isNull()) {
            m_detailRaster = StrokeRaster();
            m_detailChanged = true;
            update();
        }
        return;
    }
    const bool fits = !m_detailStale && !m_detailRaster.image().isNull() &&
                      m_detailRaster.scale() == wanted.scale &&
                      m_detailRaster.area().contains(m_view.visibleDocument());
    // One at a time; the one that finishes starts the next if the wish moved on meanwhile.
    if (fits || m_detailRenderRunning)
        return;
    m_detailRenderRunning = true;
    if (!m_rasterWorker)
        m_rasterWorker = std::make_unique<Worker>(QStringLiteral("sketchmind-canvas"));
    m_rasterWorker->post([self = QPointer(this), drawing = m_drawing, revision = m_revision, wanted,
                          ground = opaqueBackground(), stopping = &m_rasterWorker->stopping()] {
        auto raster = std::make_shared<StrokeRaster>();
        // Opaque: it covers the stretched raster beneath it whole.
        raster->resetArea(wanted.area, wanted.scale, drawing, ground, stopping);
        if (*stopping)
            return;
        QMetaObject::invokeMethod(
            self,
            [self, raster, drawing, revision] {
                self->m_detailRenderRunning = false;
                self->finishDetailRender(std::move(*raster), drawing, revision);
            },
            Qt::QueuedConnection);
    });
}

void CanvasView::finishDetailRender(StrokeRaster raster, const Drawing &rendered, quint64 revision)
{
    // Taken even when the view has moved on meanwhile: sharper than the fitted raster
    // stretched, until the next one lands.
    if (!m_view.isFitted() && catchUp(raster, rendered, revision)) {
        m_detailRaster = std::move(raster);
        m_detailStale = false;
        m_detailChanged = true;
        update();
        emit detailRasterChanged();
    }
    refreshDetailRaster();
}

void CanvasView::setDisplayScale(qreal scale)
{
    if (!(scale > 0) || scale == m_displayScale)
        return;
    m_displayScale = scale;
    refreshDisplayRaster();
    refreshDetailRaster();
    m_rasterChanged = true;
    if (isStrokeInProgress())
        updateLiveLayer();
    update();
}

void CanvasView::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    const qreal side = std::max<qreal>(0, std::min(newGeometry.width(), newGeometry.height()));
    if (side != m_viewSide) {
        m_viewSide = side;
        m_view.setViewSide(side);
        refreshDisplayRaster();
        m_rasterChanged = true;
        viewDidChange();
    }
    if (newGeometry.size() != oldGeometry.size())
        update();
}

// --- input -------------------------------------------------------------------------------

void CanvasView::beginStroke(Input input, const QPointF &position, float pressure)
{
    if (!(viewScale() > 0))
        return;
    m_activeInput = input;
    m_liveStroke = Stroke{m_tool, QDateTime::currentMSecsSinceEpoch(), {}};
    m_liveClock.start();
    extendStroke(position, pressure, true);
    emit strokeInProgressChanged();
}

void CanvasView::extendStroke(const QPointF &position, float pressure, bool force)
{
    const QPointF document = toDocument(position);
    const float x = std::clamp(float(document.x()), -coordinateLimit, coordinateLimit);
    const float y = std::clamp(float(document.y()), -coordinateLimit, coordinateLimit);
    if (!m_liveStroke.points.isEmpty()) {
        const StrokePoint &last = m_liveStroke.points.constLast();
        const qreal distance = std::hypot(x - last.x, y - last.y) * viewScale();
        if (distance < minimumPointSpacing && (!force || distance == 0))
            return;
    }
    m_liveStroke.points.append(
        {x, y, std::clamp(pressure, 0.0f, 1.0f), quint32(m_liveClock.elapsed())});
    updateLiveLayer();
    // Forced points are a stroke's first and last: its end has a snapshot of its own.
    if (!force)
        emit liveStrokeChanged();
}

void CanvasView::endStroke()
{
    if (m_activeInput == Input::None)
        return;
    Stroke stroke = std::move(m_liveStroke);
    m_liveStroke = Stroke();
    m_activeInput = Input::None;
    m_touchId = -1;
    m_liveImage = QImage();
    m_liveRect = QRect();
    m_liveChanged = true;
    update();
    emit strokeInProgressChanged();
    if (stroke.points.isEmpty())
        return;
    if (m_undoStack)
        m_undoStack->push(new AddStrokeCommand(this, std::move(stroke)));
    else
        appendStroke(stroke);
}

void CanvasView::cancelStroke()
{
    if (m_activeInput == Input::None)
        return;
    m_liveStroke.points.clear();
    endStroke();
}

void CanvasView::updateLiveLayer()
{
    const QRectF bounds = StrokePainter::bounds(m_liveStroke);
    const int side = int(std::ceil(m_viewSide));
    // Only what is in view: zoomed in, a stroke may reach far past the square.
    const QRect rect = m_view.toItem(bounds).toAlignedRect().intersected(QRect(0, 0, side, side));
    m_liveRect = rect;
    m_liveChanged = true;
    if (rect.isEmpty()) {
        m_liveImage = QImage();
    } else {
        const QSize pixels(int(std::ceil(rect.width() * m_displayScale)),
                           int(std::ceil(rect.height() * m_displayScale)));
        if (m_liveImage.size() != pixels)
            m_liveImage = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        m_liveImage.fill(Qt::transparent);
        QPainter painter(&m_liveImage);
        painter.scale(m_displayScale, m_displayScale);
        painter.translate(-rect.topLeft());
        painter.translate(m_view.offset());
        painter.scale(m_view.scale(), m_view.scale());
        // Erasing looks like painting with what lies beneath: the picture, or the background.
        const StrokeRaster &shown = shownRaster();
        const QBrush eraser = !shown.groundImage().isNull()
                                  ? StrokeRaster::groundBrush(shown.groundImage(), shown.scale())
                                  : QBrush(opaqueBackground());
        StrokePainter::paint(painter, m_liveStroke, eraser);
    }
    update();
}

void CanvasView::notifyMoved(const QList<QEventPoint> &points)
{
    // A copy: a listener may add or remove listeners.
    const QList<TouchMoveListener> listeners = touchMoveListeners;
    for (const TouchMoveListener &listener : listeners) {
        if (listener)
            listener(points);
    }
}

void CanvasView::mousePressEvent(QMouseEvent *event)
{
    if (m_activeInput != Input::None || m_pan != Pan::None) {
        event->ignore();
        return;
    }
    if (event->button() == Qt::MiddleButton || (event->button() == Qt::LeftButton && m_spaceHeld)) {
        beginPan(event->position());
        m_pan = Pan::Mouse;
        event->accept();
        return;
    }
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    beginStroke(Input::Mouse, event->position(), 1.0f);
    event->accept();
}

void CanvasView::mouseMoveEvent(QMouseEvent *event)
{
    if (m_pan == Pan::Mouse) {
        panBy(event->position() - m_panLast);
        m_panLast = event->position();
        event->accept();
        return;
    }
    if (m_activeInput != Input::Mouse) {
        event->ignore();
        return;
    }
    extendStroke(event->position(), 1.0f);
    notifyMoved(event->points());
    event->accept();
}

void CanvasView::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_pan == Pan::Mouse) {
        // The pan lasts while any of its buttons is down.
        if (!(event->buttons() & (Qt::LeftButton | Qt::MiddleButton)))
            endPan();
        event->accept();
        return;
    }
    if (m_activeInput != Input::Mouse || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    extendStroke(event->position(), 1.0f, true);
    endStroke();
    event->accept();
}

void CanvasView::mouseUngrabEvent()
{
    // Another item took the pointer: keep what was drawn so far.
    if (m_activeInput == Input::Mouse)
        endStroke();
    if (m_pan == Pan::Mouse)
        endPan();
}

void CanvasView::beginPan(const QPointF &position)
{
    m_panLast = position;
    updateCursor();
}

void CanvasView::endPan()
{
    m_pan = Pan::None;
    updateCursor();
}

void CanvasView::updateCursor()
{
#if QT_CONFIG(cursor)
    if (m_pan == Pan::Mouse)
        setCursor(Qt::ClosedHandCursor);
    else if (m_spaceHeld)
        setCursor(Qt::OpenHandCursor);
    else
        unsetCursor();
#endif
}

void CanvasView::wheelEvent(QWheelEvent *event)
{
    const QPoint angle = event->angleDelta();
    if (event->modifiers() & Qt::ControlModifier) {
        // One notch (120) zooms by 2^(1/4), about 1.19; a touchpad's finer steps add up alike.
        const qreal steps = angle.y() != 0 ? angle.y() / 120.0 : event->pixelDelta().y() / 60.0;
        zoomBy(event->position(), std::pow(2.0, steps / 4));
        event->accept();
        return;
    }
    // Fitted, there is nothing to scroll: the wheel goes to whatever lies behind.
    if (m_view.isFitted()) {
        event->ignore();
        return;
    }
    // A touchpad's two-finger drag comes in pixels; a wheel notch moves 40 points.
    QPointF delta =
        !event->pixelDelta().isNull() ? QPointF(event->pixelDelta()) : QPointF(angle) / 3.0;
    if ((event->modifiers() & Qt::ShiftModifier) && delta.x() == 0)
        delta = QPointF(delta.y(), 0);
    panBy(delta);
    event->accept();
}

void CanvasView::hoverEnterEvent(QHoverEvent *event)
{
    m_hovered = true;
    event->ignore();
}

void CanvasView::hoverLeaveEvent(QHoverEvent *event)
{
    m_hovered = false;
    event->ignore();
}

bool CanvasView::event(QEvent *event)
{
    // A touchpad's pinch, where the platform reports it as a gesture.
    if (event->type() == QEvent::NativeGesture) {
        auto *gesture = static_cast<QNativeGestureEvent *>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            zoomBy(gesture->position(), 1 + gesture->value());
            event->accept();
            return true;
        }
    }
    return QQuickItem::event(event);
}

// Space held while the pointer is over the canvas turns the left button into a hand. Not while
// the focus is in a text field, where Space types a space, nor on a control reached from the
// keyboard (its focus ring showing), which Space presses.
bool CanvasView::handleKeyEvent(QKeyEvent *event)
{
    if (event->key() != Qt::Key_Space || event->modifiers() != Qt::NoModifier)
        return false;
    if (event->type() == QEvent::KeyRelease) {
        if (!m_spaceHeld || event->isAutoRepeat())
            return m_spaceHeld;
        m_spaceHeld = false;
        updateCursor();
        return true;
    }
    if (m_spaceHeld)
        return true; // its auto-repeat
    if (!m_hovered || !isVisible() || !isEnabled())
        return false;
    const QQuickItem *focus = window() ? window()->activeFocusItem() : nullptr;
    if (focus && (focus->flags().testFlag(ItemAcceptsInputMethod) ||
                  focus->property("visualFocus").toBool()))
        return false;
    m_spaceHeld = true;
    updateCursor();
    return true;
}

void CanvasView::zoomBy(QPointF item, qreal factor)
{
    if (m_view.zoomBy(item, factor))
        viewDidChange();
}

void CanvasView::panBy(QPointF delta)
{
    if (m_view.panBy(delta))
        viewDidChange();
}

void CanvasView::zoomIn()
{
    zoomBy(QPointF(m_viewSide, m_viewSide) / 2, ViewTransform::keyZoomStep);
}

void CanvasView::zoomOut()
{
    zoomBy(QPointF(m_viewSide, m_viewSide) / 2, 1 / ViewTransform::keyZoomStep);
}

void CanvasView::fitToView()
{
    if (m_view.fit())
        viewDidChange();
}

void CanvasView::viewDidChange()
{
    if (isStrokeInProgress())
        updateLiveLayer();
    refreshDetailRaster();
    update();
    emit viewChanged();
}

void CanvasView::touchEvent(QTouchEvent *event)
{
    if (event->type() == QEvent::TouchCancel) {
        if (m_activeInput == Input::Touch)
            cancelStroke();
        if (m_pan == Pan::Touch)
            endPan();
        event->accept();
        return;
    }
    // Two fingers that land together pinch and pan: the stroke the first one began is dropped,
    // and no finger draws again until all have lifted. A finger that comes down once the
    // first has drawn a line (a hand resting on the screen) changes nothing.
    if (m_pan == Pan::None && m_activeInput != Input::Tablet && event->points().size() >= 2 &&
        (m_activeInput == Input::None ||
         (m_activeInput == Input::Touch && liveStrokeTravel() < pinchTravel))) {
        if (m_activeInput == Input::Touch)
            cancelStroke();
        if (m_activeInput == Input::None) {
            m_pan = Pan::Touch;
            m_pinchIds[0] = event->points().at(0).id();
            m_pinchIds[1] = event->points().at(1).id();
            m_pinchDistance = -1;
        }
    }
    if (m_pan == Pan::Touch) {
        handleTouchGesture(event);
        event->accept();
        return;
    }
    QList<QEventPoint> moved;
    for (const QEventPoint &point : event->points()) {
        switch (point.state()) {
        case QEventPoint::Pressed:
            if (m_activeInput == Input::None) {
                m_touchId = point.id();
                beginStroke(Input::Touch, point.position(), pressureOf(point));
            }
            break;
        case QEventPoint::Updated:
            moved.append(point);
            if (m_activeInput == Input::Touch && point.id() == m_touchId)
                extendStroke(point.position(), pressureOf(point));
            break;
        case QEventPoint::Released:
            if (m_activeInput == Input::Touch && point.id() == m_touchId) {
                extendStroke(point.position(), pressureOf(point), true);
                endStroke();
            }
            break;
        default:
            break;
        }
    }
    if (!moved.isEmpty())
        notifyMoved(moved);
    event->accept();
}

void CanvasView::touchUngrabEvent()
{
    if (m_activeInput == Input::Touch)
        endStroke();
    if (m_pan == Pan::Touch)
        endPan();
}

qreal CanvasView::liveStrokeTravel() const
{
    if (m_liveStroke.points.isEmpty())
        return 0;
    const QPointF from = m_liveStroke.points.constFirst().position();
    qreal farthest = 0;
    for (const StrokePoint &point : m_liveStroke.points)
        farthest = std::max(farthest, QLineF(from, point.position()).length());
    return farthest * viewScale();
}

void CanvasView::handleTouchGesture(const QTouchEvent *event)
{
    const QEventPoint *fingers[2] = {nullptr, nullptr};
    bool anyDown = false;
    for (const QEventPoint &point : event->points()) {
        if (point.state() != QEventPoint::Released)
            anyDown = true;
        for (int i = 0; i < 2; ++i) {
            if (point.id() == m_pinchIds[i] && point.state() != QEventPoint::Released)
                fingers[i] = &point;
        }
    }
    if (!anyDown || event->type() == QEvent::TouchEnd) {
        endPan();
        return;
    }
    if (!fingers[0] || !fingers[1]) {
        m_pinchDistance = -1; // one lifted: the other alone neither draws nor moves
        return;
    }
    const QPointF a = fingers[0]->position();
    const QPointF b = fingers[1]->position();
    const QPointF centre = (a + b) / 2;
    const qreal distance = std::hypot(a.x() - b.x(), a.y() - b.y());
    if (m_pinchDistance > 0 && distance > 0) {
        // The fingers carry the document: it follows their centre and their spread.
        const bool panned = m_view.panBy(centre - m_pinchCentre);
        const bool zoomed = m_view.zoomBy(centre, distance / m_pinchDistance);
        if (panned || zoomed)
            viewDidChange();
    }
    m_pinchCentre = centre;
    m_pinchDistance = distance;
}

// Qt Quick hands tablet events to pointer handlers only, so the canvas takes them from its
// window: a press inside the canvas starts a stroke and the stylus stays with the canvas
// until it lifts. Accepted events are not turned into mouse events.
bool CanvasView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_filteredWindow) {
        switch (event->type()) {
        case QEvent::TabletPress:
        case QEvent::TabletMove:
        case QEvent::TabletRelease:
            return handleTabletEvent(static_cast<QTabletEvent *>(event));
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            return handleKeyEvent(static_cast<QKeyEvent *>(event));
        case QEvent::FocusOut:
        case QEvent::WindowDeactivate:
            // The release of a Space held while the window lost the keyboard never comes.
            if (m_spaceHeld) {
                m_spaceHeld = false;
                updateCursor();
            }
            break;
        default:
            break;
        }
    }
    return QQuickItem::eventFilter(watched, event);
}

bool CanvasView::handleTabletEvent(QTabletEvent *event)
{
    if (event->points().isEmpty())
        return false;
    const QPointF position = mapFromScene(event->scenePosition());
    const float pressure = std::clamp(float(event->pressure()), 0.0f, 1.0f);
    switch (event->type()) {
    case QEvent::TabletPress:
        if (m_activeInput != Input::None || !isVisible() || !isEnabled() || !contains(position))
            return false;
        beginStroke(Input::Tablet, position, pressure);
        if (m_activeInput != Input::Tablet)
            return false;
        // The stylus's eraser end erases whatever tool is selected.
        if (event->pointerType() == QPointingDevice::PointerType::Eraser)
            m_liveStroke.tool.inkType = InkType::Eraser;
        updateLiveLayer();
        break;
    case QEvent::TabletMove:
        if (m_activeInput != Input::Tablet)
            return false;
        extendStroke(position, pressure);
        notifyMoved(event->points());
        break;
    case QEvent::TabletRelease:
        if (m_activeInput != Input::Tablet)
            return false;
        extendStroke(position, pressure, true);
        endStroke();
        break;
    default:
        return false;
    }
    event->accept();
    return true;
}

void CanvasView::itemChange(ItemChange change, const ItemChangeData &value)
{
    if (change == ItemSceneChange) {
        watchWindow(value.window);
        m_rasterChanged = true;
        m_liveChanged = true;
        if (value.window)
            setDisplayScale(value.window->effectiveDevicePixelRatio());
    } else if (change == ItemDevicePixelRatioHasChanged && window()) {
        setDisplayScale(window()->effectiveDevicePixelRatio());
    }
    QQuickItem::itemChange(change, value);
}

void CanvasView::watchWindow(QQuickWindow *window)
{
    if (window == m_filteredWindow)
        return;
    if (m_filteredWindow)
        m_filteredWindow->removeEventFilter(this);
    m_filteredWindow = window;
    if (m_filteredWindow)
        m_filteredWindow->installEventFilter(this);
}

// --- rendering (render thread, GUI thread blocked) -----------------------------------------

QSGNode *CanvasView::updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *)
{
    QQuickWindow *win = window();
    auto *node = static_cast<CanvasNode *>(oldNode);
    if (!node) {
        node = new CanvasNode(win);
        m_rasterChanged = true;
        m_detailChanged = true;
        m_liveChanged = true;
    }
    node->background->setRect(boundingRect());
    node->background->setColor(m_backgroundColor);

    // The whole document from whichever raster is current, scaled to the view, in tiles.
    const QImage &image = shownRaster().image();
    const QRectF document(0, 0, Drawing::documentSide, Drawing::documentSide);
    if (m_rasterChanged) {
        m_rasterChanged = false;
        m_shownChanged = QRect();
        node->base.setTiles(win, image);
    } else if (!m_shownChanged.isEmpty()) {
        node->base.refreshTiles(win, image, std::exchange(m_shownChanged, QRect()));
    }
    const QRectF square(0, 0, m_viewSide, m_viewSide);
    node->base.placeTiles(m_view.toItem(document), image.size(), square);

    // Zoomed in: the part in view at the zoomed scale, over the stretched whole.
    const QImage detail = detailShown() ? m_detailRaster.image() : QImage();
    if (m_detailChanged) {
        m_detailChanged = false;
        m_detailPixelsChanged = QRect();
        node->detail.setTiles(win, detail);
    } else if (!m_detailPixelsChanged.isEmpty()) {
        node->detail.refreshTiles(win, detail, std::exchange(m_detailPixelsChanged, QRect()));
    }
    if (!detail.isNull()) {
        // The image's own extent: its last pixel may reach a hair past the area.
        const QRectF covered(m_detailRaster.area().topLeft(),
                             QSizeF(detail.size()) / m_detailRaster.scale());
        node->detail.placeTiles(m_view.toItem(covered), detail.size(), square);
    }

    if (m_liveChanged) {
        m_liveChanged = false;
        setImage(node, node->live, node->liveTexture, win, m_liveImage, QRectF(m_liveRect),
                 QRectF(m_liveImage.rect()));
    }
    return node;
}
