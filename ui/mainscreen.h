#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>
#include <QSizeF>
#include <QString>
#include <QUndoStack>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

#include "appstatemanager.h"
#include "canvasview.h"
#include "drawingcanvasviewmodel.h"
#include "liveimage.h"
#include "picturehistory.h"
#include "sketchfiles.h"

// The main screen's state and reactions: owns the live session and the drawing document
// (made in that order, once), the persisted description and balance, which arrangement came
// on screen last, the measured canvas square, and the undo stack the canvas registers with.
// Sends a snapshot whenever the drawing's bytes change, and, while the controls sheet is
// open, whenever the description changes; the description and balance are read from the
// settings here and travel with the snapshot. The application makes it and hands it to the
// screen's QML as the window's initial property. GUI thread.
class MainScreen : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application makes the one main screen.")
    // The application's state, borrowed: the controls sheet, the onboarding and the tools.
    Q_PROPERTY(AppStateManager *appState READ appState CONSTANT)
    Q_PROPERTY(LiveImage *liveImage READ liveImage CONSTANT)
    Q_PROPERTY(DrawingCanvasViewModel *viewModel READ viewModel CONSTANT)
    Q_PROPERTY(PictureHistory *history READ history CONSTANT)
    // Pictures under the ink from files and the clipboard, and the sketch's export.
    Q_PROPERTY(SketchFiles *files READ files CONSTANT)
    // A JS number in QML either way (qmllint 6.4 knows no qint64); seeds stay below 2^31.
    Q_PROPERTY(double seed READ seedNumber NOTIFY seedChanged)
    Q_PROPERTY(bool isVariation READ isVariation NOTIFY seedChanged)
    Q_PROPERTY(QUndoStack *undoManager READ undoManager CONSTANT)
    Q_PROPERTY(QString prompt READ prompt WRITE setPrompt NOTIFY promptChanged)
    Q_PROPERTY(double strength READ strength WRITE setStrength NOTIFY strengthChanged)
    Q_PROPERTY(bool isPortrait READ isPortrait WRITE setIsPortrait NOTIFY isPortraitChanged)
    Q_PROPERTY(QSizeF drawingViewSize READ drawingViewSize WRITE setDrawingViewSize NOTIFY
                   drawingViewSizeChanged)
    Q_PROPERTY(bool sheetOpen READ sheetOpen WRITE setSheetOpen NOTIFY sheetOpenChanged)
    Q_PROPERTY(bool canUndo READ canUndo NOTIFY undoStateChanged)
    Q_PROPERTY(bool canRedo READ canRedo NOTIFY undoStateChanged)
    // The live session's status and the current picture's caption, for the result square.
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusChanged)
    Q_PROPERTY(QString statusReason READ statusReason NOTIFY statusChanged)
    Q_PROPERTY(QString statusSymbol READ statusSymbol NOTIFY statusChanged)
    Q_PROPERTY(bool canRetryNow READ canRetryNow NOTIFY statusChanged)
    // A variant holding a QImage: qmllint 6.4 knows no QImage type.
    Q_PROPERTY(QVariant picture READ pictureValue NOTIFY pictureChanged)
    Q_PROPERTY(QString captionPrompt READ captionPrompt NOTIFY pictureChanged)
    Q_PROPERTY(double captionStrength READ captionStrength NOTIFY pictureChanged)
    // The maker's contact page for the first-run introduction; empty when there is none.
    Q_PROPERTY(QUrl contactUrl READ contactUrl CONSTANT)
    // What could not be written to disk, a line per kind (the drawing, kept pictures,
    // settings), with the reason; empty while everything is written. The drawing and the
    // pictures stay in memory and are written again until they go through, which clears
    // their line; the settings line shows for settingsNoticeMs.
    Q_PROPERTY(QString storageNotice READ storageNotice NOTIFY storageNoticeChanged)

public:
    // What a deployment gives the screen.
    struct Setup
    {
        AppStateManager *appState = nullptr; // the application's; outlives the screen
        LiveImage::Setup live;               // key fetch and endpoints
        int requestImageSize = CanvasView::defaultSnapshotSide; // side of each request picture
        QUrl contactUrl;
        PictureHistory::Setup history;
    };

    explicit MainScreen(Setup setup, QObject *parent = nullptr);
    ~MainScreen() override;

    AppStateManager *appState() const { return m_appState; }
    LiveImage *liveImage() const { return m_liveImage; }
    DrawingCanvasViewModel *viewModel() const { return m_viewModel; }
    PictureHistory *history() const { return m_history; }
    SketchFiles *files() const { return m_files; }
    qint64 seed() const { return m_liveImage->seed(); }
    double seedNumber() const { return double(seed()); }
    bool isVariation() const { return seed() != LcmInput::kSeed; }
    QUndoStack *undoManager() { return &m_undoStack; }

    QString prompt() const;
    void setPrompt(const QString &prompt);
    double strength() const;
    void setStrength(double strength);

    bool isPortrait() const { return m_isPortrait; }
    void setIsPortrait(bool isPortrait);
    QSizeF drawingViewSize() const { return m_drawingViewSize; }
    void setDrawingViewSize(QSizeF size);

    // While the sheet is open, description changes send the snapshot again. Follows the
    // application state's showSettings.
    bool sheetOpen() const { return m_sheetOpen; }
    void setSheetOpen(bool open);

    QString statusText() const { return m_liveImage->statusText(); }
    QString statusReason() const { return m_liveImage->statusReason(); }
    QString statusSymbol() const { return m_liveImage->statusSymbol(); }
    bool canRetryNow() const { return m_liveImage->canRetryNow(); }
    Q_INVOKABLE void retryNow() { m_liveImage->retryNow(); }
    QImage picture() const { return m_liveImage->currentPicture(); }
    QVariant pictureValue() const { return QVariant::fromValue(picture()); }
    QString captionPrompt() const { return m_liveImage->captionPrompt(); }
    double captionStrength() const { return m_liveImage->captionStrength(); }
    QUrl contactUrl() const { return m_contactUrl; }
    static constexpr int settingsNoticeMs = 9000;
    QString storageNotice() const;
    Q_INVOKABLE void dismissSettingsNotice();

    bool canUndo() const { return m_undoStack.canUndo(); }
    bool canRedo() const { return m_undoStack.canRedo(); }
    Q_INVOKABLE void undo();
    Q_INVOKABLE void redo();
    Q_INVOKABLE void clear();

    // A new random seed for the requests that follow, and the current drawing sent with it
    // at once.
    Q_INVOKABLE void newVariation();
    // Back to LcmInput::kSeed, sending the drawing again when the seed changed.
    Q_INVOKABLE void resetSeed();
    // Saving the live picture keeps it in the history too, unless it was made from an empty
    // canvas.
    Q_INVOKABLE void keepCurrentImage();

    // Part of the screen's drawing observer; exposed for tests. Sends the snapshot with the
    // persisted description and balance; nothing for no snapshot, or for the stored drawing's
    // bytes that stand in drawingData until the first snapshot.
    void sendSnapshot(const std::optional<QByteArray> &snapshot);

signals:
    void promptChanged();
    void strengthChanged();
    void isPortraitChanged();
    void drawingViewSizeChanged();
    void sheetOpenChanged();
    void undoStateChanged();
    void statusChanged();
    void pictureChanged();
    void seedChanged();
    void storageNoticeChanged();
    // Every call of sendSnapshot, before the session decides whether anything is sent.
    void snapshotOffered(bool hasSnapshot);

private:
    void drawingDataChanged();

    QUndoStack m_undoStack;
    AppStateManager *m_appState = nullptr;
    QUrl m_contactUrl;
    LiveImage *m_liveImage = nullptr;
    DrawingCanvasViewModel *m_viewModel = nullptr;
    PictureHistory *m_history = nullptr;
    SketchFiles *m_files = nullptr;
    std::optional<QByteArray> m_observedDrawingData;
    QString m_observedPrompt;
    bool m_isPortrait = true;
    bool m_sheetOpen = false;
    QSizeF m_drawingViewSize;
    QString m_settingsError;
    QTimer m_settingsNoticeTimer;
};

// The live session as QML sees it through MainScreen::liveImage: a type without a name,
// made only by the main screen.
struct LiveImageForeign
{
    Q_GADGET
    QML_FOREIGN(LiveImage)
    QML_ANONYMOUS
};
