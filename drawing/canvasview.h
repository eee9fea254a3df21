#pragma once

#include "drawing.h"
#include "strokeraster.h"
#include "viewtransform.h"
#include "worker.h"

#include <QElapsedTimer>
#include <QEventPoint>
#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QUndoStack>
#include <QtQml/qqmlregistration.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

class CanvasView;

// Hears every change of a canvas's drawing: a finished stroke or erasure, an undo or redo,
// an assignment. Called on the GUI thread, after the change is in drawing().
class CanvasViewDelegate
{
public:
    virtual ~CanvasViewDelegate() = default;
    virtual void canvasViewDrawingDidChange(CanvasView *canvasView) = 0;
};

// The ink canvas. Mouse, touch (first finger) and tablet input draw strokes of the current
// tool; stylus pressure sets the width. The drawing lives in its own square document space
// (Drawing::documentSide units) shown in the canvas's square (its smaller side, from the
// top-left corner) through a ViewTransform: fitted, or zoomed up to 8x and panned. Ink goes
// under the pointer at any size and zoom, and a resize never crops.
// Ctrl+wheel and a two-finger pinch zoom about the pointer; the middle button, the left
// button with Space held, two fingers and (zoomed in) the wheel pan. Keys come through
// zoomIn(), zoomOut() and fitToView().
// A picture may lie beneath the strokes; the eraser removes ink, never the picture.
// Committed strokes live in rasters: one of snapshotSide() pixels square (what requests are
// made of, whatever the window or the view) and one of the whole document at the fitted
// square's size on screen (for display; redrawn on the canvas worker after a resize, the other
// one stretched meanwhile; none when the two sizes are the same). Zoomed in, the part in view
// (and a margin) is drawn again at the zoomed scale on the worker, the fitted raster
// stretched meanwhile, so ink stays as sharp as the screen. The stroke in progress is drawn
// into a small layer of its own, so a frame costs the same over 5 strokes or 5,000, and a
// zoom or pan step only moves textures. Every stroke, erasure, clear and picture change is
// one step on the undo stack when one is set, and is recorded for the drawing file
// (takeChanges()). GUI thread; the render thread only reads images handed over in
// updatePaintNode().
class CanvasView : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor backgroundColor READ backgroundColor WRITE setBackgroundColor NOTIFY
                   backgroundColorChanged)
    Q_PROPERTY(QUndoStack *undoStack READ undoStack WRITE setUndoStack NOTIFY undoStackChanged)
    Q_PROPERTY(int strokeCount READ strokeCount NOTIFY drawingChanged)
    Q_PROPERTY(bool strokeInProgress READ isStrokeInProgress NOTIFY strokeInProgressChanged)
    Q_PROPERTY(bool restoring READ isRestoring NOTIFY restoringChanged)
    Q_PROPERTY(bool hasPicture READ hasPicture NOTIFY drawingChanged)
    // 1 when the whole document is in view, up to ViewTransform::maximumZoom.
    Q_PROPERTY(qreal zoom READ zoom NOTIFY viewChanged)
    Q_PROPERTY(bool fitted READ isFitted NOTIFY viewChanged)

public:
    // Receives the points that moved in one touch, tablet or mouse-drag event on the canvas.
    // scenePosition() is the same for all three; position() is window-relative for tablets.
    using TouchMoveListener = std::function<void(const QList<QEventPoint> &)>;

    explicit CanvasView(QQuickItem *parent = nullptr);
    ~CanvasView() override;

    // Called in list order, each once, for every move event while a contact is down.
    QList<TouchMoveListener> touchMoveListeners;

    const Drawing &drawing() const { return m_drawing; }
    // The rendered pixels of a drawing: what an assignment would otherwise redraw.
    struct Rasters
    {
        StrokeRaster raster;
        StrokeRaster display;
    };
    // What renderRasters() needs to make rasters this canvas can take as they are: pixels
    // per document unit of each (0: none).
    struct RasterPlan
    {
        qreal snapshotScale = 1;
        qreal displayScale = 0;
    };
    RasterPlan rasterPlan() const;
    // Draws `drawing` for `plan`. Cost: O(drawing). Any thread; gives up (rasters incomplete)
    // once *cancel is raised.
    static Rasters renderRasters(const Drawing &drawing, const RasterPlan &plan,
                                 const std::atomic<bool> *cancel = nullptr);

    // Assigns a whole drawing. Not an undo step: undo steps recorded against the previous
    // drawing become no-ops. `rendered`, when it still fits the canvas, holds its pixels, so
    // nothing is redrawn here. Ends a restore: what is assigned replaces what was stored.
    void setDrawing(const Drawing &drawing, std::optional<Rasters> rendered = std::nullopt);
    // Assigns a whole drawing as one undo step (the clear action). Refused (false) while
    // restoring.
    bool replaceDrawing(const Drawing &drawing, const QString &actionText);
    int strokeCount() const { return int(m_drawing.strokes.size()); }

    // Places, replaces or (nothing) removes the picture beneath the strokes, as one undo step.
    // Refused (false) while restoring.
    bool setPicture(std::optional<DrawingPicture> picture, const QString &actionText);
    bool hasPicture() const { return m_drawing.picture.has_value(); }

    // While a stored drawing is being restored, the canvas takes strokes (and their undo and
    // redo): they are kept on top of the stored drawing when it lands. Clearing and picture
    // changes, which would act on the drawing as a whole, are refused until then.
    bool isRestoring() const { return m_restoring; }
    void setRestoring(bool restoring);
    // The stored drawing, read and (in `rendered`) drawn off the GUI thread, goes beneath the
    // strokes drawn meanwhile. Not a change of what is stored: nothing is recorded for the
    // file. False when the canvas is no longer restoring (an assignment came first).
    bool landRestored(const Drawing &restored, std::optional<Rasters> rendered);

    // The changes since the last call, in order, for the drawing file. A long run of them
    // collapses into one Replace.
    QList<DrawingChange> takeChanges();

    Tool tool() const { return m_tool; }
    void setTool(const Tool &tool);

    // Not owned; the delegate must outlive its registration (Coordinator unregisters itself).
    CanvasViewDelegate *delegate() const { return m_delegate; }
    void setDelegate(CanvasViewDelegate *delegate) { m_delegate = delegate; }

    // Provided by the screen; not owned. Without one, changes are not undoable.
    QUndoStack *undoStack() const { return m_undoStack; }
    void setUndoStack(QUndoStack *stack);

    QColor backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(const QColor &color);

    bool isStrokeInProgress() const { return m_activeInput != Input::None; }
    // The stroke in progress (empty when there is none).
    const Stroke &liveStroke() const { return m_liveStroke; }

    // Side in pixels of the request image (default 768; 256 to 1024).
    static constexpr int defaultSnapshotSide = 768;
    static constexpr int minimumSnapshotSide = 256;
    static constexpr int maximumSnapshotSide = 1024;
    int snapshotSide() const { return m_snapshotSide; }
    // Clamped to the limits above; redraws the snapshot raster.
    void setSnapshotSide(int side);
    // Pixels of the snapshot raster per document unit.
    qreal snapshotScale() const { return m_snapshotSide / qreal(Drawing::documentSide); }

    // The whole document at snapshotSide() pixels square, committed strokes over white.
    // Cost: one copy of the square, whatever the drawing.
    QImage renderSquare() const;
    // The whole document (picture and strokes) over white at `side` pixels square, drawn from
    // the strokes in document units (sharp at any size; for exports). Cost: O(drawing).
    QImage renderDocument(int side) const;
    // The committed strokes at snapshotSide() pixels square over white, as RGB32: what a
    // snapshot of the drawing encodes as it is.
    const QImage &committedRaster() const { return m_raster.image(); }
    // The picture over white beneath committedRaster(), pixel for pixel; null without one.
    const QImage &committedGround() const { return m_raster.groundImage(); }

    // Side of the fitted document's square on screen, in item points; item points per unit
    // at the current zoom.
    qreal viewSide() const { return m_viewSide; }
    qreal viewScale() const { return m_view.scale(); }
    QPointF toDocument(QPointF itemPosition) const { return m_view.toDocument(itemPosition); }
    const ViewTransform &viewTransform() const { return m_view; }

    qreal zoom() const { return m_view.zoom(); }
    bool isFitted() const { return m_view.isFitted(); }
    // Zoom about `item` (item points) by `factor`, within 1 to the maximum.
    void zoomBy(QPointF item, qreal factor);
    // Moves the document by `delta` item points, within its edges.
    void panBy(QPointF delta);
    // One step in or out, about the centre of the view.
    Q_INVOKABLE void zoomIn();
    Q_INVOKABLE void zoomOut();
    // The whole document in view again.
    Q_INVOKABLE void fitToView();

    // The zoomed view's sharper raster of the part in view; null while there is none (fitted,
    // or not drawn yet). For tests.
    const StrokeRaster &detailRaster() const { return m_detailRaster; }
    bool isDetailShown() const { return detailShown(); }

    // Undo steps that assign the whole drawing or its picture (a clear, a picture placed,
    // replaced or removed) keep the pixels of the side not showing, so going back needs no
    // redraw. Together they keep at most this many images' worth of the canvas's rasters
    // (snapshot and display): the latest such step with a full set of stroke undo pixels
    // (StrokeRaster::patchBudgetImages), or a few of them over few strokes. Beyond it the
    // oldest step's pixels go, and undoing that step redraws its drawing from the strokes
    // (BM_AssignDrawing). The latest step keeps its pixels whatever their size.
    static constexpr qsizetype keptStepsBudgetImages = StrokeRaster::patchBudgetImages + 1;
    // Bytes of pixels those steps keep now.
    qsizetype keptStepsBytes() const { return m_keptBytes; }

signals:
    void drawingChanged();
    void toolChanged();
    void backgroundColorChanged();
    void undoStackChanged();
    void strokeInProgressChanged();
    void restoringChanged();
    // The zoom or the pan changed.
    void viewChanged();
    // A sharper raster of the zoomed view landed (isDetailShown()).
    void detailRasterChanged();
    // The stroke in progress grew by a moved point; not for its first and last points.
    void liveStrokeChanged();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseUngrabEvent() override;
    void touchEvent(QTouchEvent *event) override;
    void touchUngrabEvent() override;
    void wheelEvent(QWheelEvent *event) override;
    void hoverEnterEvent(QHoverEvent *event) override;
    void hoverLeaveEvent(QHoverEvent *event) override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    QSGNode *updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *) override;

private:
    friend class CanvasCommand;
    friend class AddStrokeCommand;
    friend class KeepingCommand;
    friend class ReplaceDrawingCommand;
    friend class PictureCommand;

    enum class Input { None, Mouse, Touch, Tablet };

    void beginStroke(Input input, const QPointF &position, float pressure);
    void extendStroke(const QPointF &position, float pressure, bool force = false);
    void endStroke();
    void cancelStroke();
    bool handleTabletEvent(QTabletEvent *event);
    bool handleKeyEvent(QKeyEvent *event);
    void handleTouchGesture(const QTouchEvent *event);
    // How far, in item points, the stroke in progress has gone from its first point.
    qreal liveStrokeTravel() const;
    // A second finger down before the first has gone this far (item points) starts a pinch.
    static constexpr qreal pinchTravel = 24;
    void beginPan(const QPointF &position);
    void endPan();
    void updateCursor();
    // After every zoom or pan: the layer of the stroke in progress, the detail, the frame.
    void viewDidChange();
    void notifyMoved(const QList<QEventPoint> &points);
    void updateLiveLayer();
    void watchWindow(QQuickWindow *window);
    void setDisplayScale(qreal scale);
    // Pixels of the display raster per document unit for the current size and screen.
    qreal wantedDisplayScale() const;
    // Brings the display raster to the wanted scale: at once for a small drawing, on the
    // worker for a large one.
    void refreshDisplayRaster();
    void startDisplayRender();
    void finishDisplayRender(StrokeRaster raster, const Drawing &rendered, quint64 revision,
                             qreal scale);
    bool displayRasterShown() const { return !m_displayStale && !m_displayRaster.image().isNull(); }
    const StrokeRaster &shownRaster() const
    {
        return displayRasterShown() ? m_displayRaster : m_raster;
    }
    // The background where it is opaque, else white: what the eraser shows where there is no
    // picture.
    QColor opaqueBackground() const
    {
        return m_backgroundColor.alpha() == 255 ? m_backgroundColor : QColor(Qt::white);
    }
    // Whether the screen needs a raster of its own (else it shows the snapshot raster).
    bool displayRasterNeeded() const;
    // Pixels of the shown raster to bring to the screen at the next sync.
    void markShownChanged(const QRect &pixels);

    // The detail raster wanted for the current view: pixels per unit (0: none) and the part
    // of the document it covers.
    struct DetailPlan
    {
        qreal scale = 0;
        QRectF area;
    };
    DetailPlan wantedDetail() const;
    bool detailShown() const
    {
        return !m_detailStale && !m_detailRaster.image().isNull() && !m_view.isFitted();
    }
    // Starts drawing the detail raster on the worker when the view or the drawing moved past
    // the one there is; drops it when fitted.
    void refreshDetailRaster();
    void finishDetailRender(StrokeRaster raster, const Drawing &rendered, quint64 revision);
    // Paints the strokes added since `rendered` (drawn at `revision`) onto `raster`; false
    // when the drawing has changed otherwise, and the raster must be drawn again.
    bool catchUp(StrokeRaster &raster, const Drawing &rendered, quint64 revision) const;
    // Bounds the detail raster's memory (4 bytes a pixel): beyond, the margin goes.
    static constexpr qreal maximumDetailPixels = 16.0 * 1024 * 1024;
    // The detail raster no longer matches the drawing.
    void detailIsStale();

    // Kept by an undo step that replaces the whole drawing so that going back needs no
    // redraw. Copies share pixels until written.
    Rasters rasters() const
    {
        return {m_raster, m_displayStale ? StrokeRaster() : m_displayRaster};
    }
    // The pixels on screen (rasters()) kept for an undo step, under the key returned; the
    // oldest kept go when the budget is exceeded. Keys start at 1.
    quint64 keepRasters();
    // Those kept under `key`, handed back and no longer kept; nothing if they went (0: none).
    std::optional<Rasters> takeKeptRasters(quint64 key);
    void dropKeptRasters(quint64 key);

    // Mutations shared by direct calls and undo commands; each notifies once and records its
    // change for the file.
    void appendStroke(const Stroke &stroke);
    void removeLastStroke();
    // `cached`, when it still fits the canvas, holds the pixels of `drawing`.
    void assignDrawing(const Drawing &drawing, std::optional<Rasters> cached = std::nullopt);
    void assignPicture(const std::optional<DrawingPicture> &picture,
                       std::optional<Rasters> cached = std::nullopt);
    // The rasters redrawn from m_drawing, or taken from `cached` when they fit.
    void adoptRasters(std::optional<Rasters> cached);
    void record(DrawingChange change);
    void drawingDidChange();

    Drawing m_drawing;
    // Bumped by setDrawing(); undo steps from an older generation do nothing.
    quint64 m_generation = 0;
    Tool m_tool;
    CanvasViewDelegate *m_delegate = nullptr;
    QPointer<QUndoStack> m_undoStack;
    QColor m_backgroundColor = Qt::transparent;

    int m_snapshotSide = defaultSnapshotSide;
    // The whole document at m_snapshotSide pixels over white: what snapshots are made of.
    StrokeRaster m_raster;
    // Pixels per point of the window's screen.
    qreal m_displayScale = 1;
    qreal m_viewSide = 0;
    // The document at its size on screen; while stale (it lags the drawing or the size),
    // m_raster is shown instead.
    StrokeRaster m_displayRaster;
    bool m_displayStale = false;
    bool m_displayRenderRunning = false;
    // Bumped by every change of the drawing; a background render of an older one is redone.
    quint64 m_revision = 0;
    std::unique_ptr<Worker> m_rasterWorker;
    // The shown raster was replaced or resized (every tile is uploaded again) ...
    bool m_rasterChanged = true;
    // ... or only these of its pixels changed.
    QRect m_shownChanged;

    ViewTransform m_view;
    StrokeRaster m_detailRaster;
    bool m_detailStale = true;
    bool m_detailRenderRunning = false;
    // As for the shown raster: replaced, or only these pixels changed.
    bool m_detailChanged = true;
    QRect m_detailPixelsChanged;

    // Panning with the middle button, the left with Space held, or two fingers.
    enum class Pan { None, Mouse, Touch };
    Pan m_pan = Pan::None;
    QPointF m_panLast;
    // The two fingers of a pinch, and their distance and centre at the last event.
    int m_pinchIds[2] = {-1, -1};
    qreal m_pinchDistance = 0;
    QPointF m_pinchCentre;
    bool m_spaceHeld = false;
    bool m_hovered = false;

    QList<DrawingChange> m_changes;
    bool m_restoring = false;

    // Pixels kept by whole-drawing undo steps (keepRasters()), oldest first.
    struct KeptRasters
    {
        quint64 key = 0;
        Rasters rasters;
        qsizetype bytes = 0;
    };
    std::deque<KeptRasters> m_keptRasters;
    qsizetype m_keptBytes = 0;
    quint64 m_lastKeptKey = 0;

    Input m_activeInput = Input::None;
    int m_touchId = -1;
    Stroke m_liveStroke;
    QElapsedTimer m_liveClock;
    QImage m_liveImage;
    QRect m_liveRect;
    bool m_liveChanged = false;

    QPointer<QQuickWindow> m_filteredWindow;
};
