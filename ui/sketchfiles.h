#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <memory>

class DrawingCanvasViewModel;
class QMimeData;
class Worker;
Q_MOC_INCLUDE("drawingcanvasviewmodel.h")

// The drawing's way in and out of files: a picture put under the ink from a file (the open
// dialog, a drop), from the clipboard or from bytes the screen has (a result, a kept picture),
// and the sketch exported as a PNG. Only JPEG and PNG are taken, through the one picture
// decoder; every refusal and every export ends in a one-line notice on screen. The folders
// the dialogs last used and the export size are kept in the settings file ("openFolder",
// "exportFolder", "exportSide"). GUI thread; files are read, drawn and written off it.
class SketchFiles : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The main screen owns its files.")
    Q_PROPERTY(QList<int> exportSides READ exportSides CONSTANT)
    Q_PROPERTY(int exportSide READ exportSide WRITE setExportSide NOTIFY exportSideChanged)
    // The export dialog's file types, one for each of exportSides(): the size is chosen with
    // the type. The last size used comes first, since dialogs open on their first type.
    Q_PROPERTY(QStringList exportFilters READ exportFilters NOTIFY exportSideChanged)
    Q_PROPERTY(QUrl openFolder READ openFolder NOTIFY foldersChanged)
    Q_PROPERTY(QUrl exportFolder READ exportFolder NOTIFY foldersChanged)
    // True while an export is being drawn or written.
    Q_PROPERTY(bool exporting READ isExporting NOTIFY exportingChanged)
    Q_PROPERTY(bool noticeVisible READ isNoticeVisible NOTIFY noticeChanged)
    Q_PROPERTY(QString noticeText READ noticeText NOTIFY noticeChanged)
    Q_PROPERTY(bool noticeFailed READ noticeFailed NOTIFY noticeChanged)

public:
    // Where a picture comes from in a drop or on the clipboard: encoded bytes, or a file on
    // this computer; else why there is none.
    struct Source
    {
        QByteArray bytes;
        QString path;
        QString error;
    };
    // Raw JPEG or PNG data first (what a browser offers for a picture), then the first file
    // URL. Nothing is decoded here, and no other image format is converted.
    static Source sourceOf(const QMimeData *mime);
    // Whether sourceOf() could find something, without reading the data (a drag in progress).
    static bool mayHoldPicture(const QMimeData *mime);

    explicit SketchFiles(DrawingCanvasViewModel *viewModel, QObject *parent = nullptr);
    ~SketchFiles() override;

    static QList<int> exportSides();
    int exportSide() const;
    void setExportSide(int side);
    QStringList exportFilters() const;
    // The side of the export dialog's file type `index`; 0 when there is none.
    Q_INVOKABLE int exportSideAt(int index) const { return offeredSides().value(index); }
    QUrl openFolder() const;
    QUrl exportFolder() const;
    bool isExporting() const { return m_exports > 0; }

    // The file the open dialog chose.
    Q_INVOKABLE void openPicture(const QUrl &file);
    // Whatever picture the clipboard holds.
    Q_INVOKABLE void pastePicture();
    // A drop's or the clipboard's content.
    void placeFrom(const QMimeData *mime);
    // A picture the screen has: the result shown, a kept picture.
    Q_INVOKABLE void drawOver(const QByteArray &bytes);
    // As one undoable step; says why not while the stored drawing is being restored.
    Q_INVOKABLE void removePicture();

    // Draws the whole document at `side` pixels square into the PNG `file` the save dialog
    // chose (".png" added to a name without a suffix).
    Q_INVOKABLE void exportSketch(const QUrl &file, int side);
    // A name for the export dialog to start from.
    Q_INVOKABLE QString suggestedExportName() const;

    static constexpr int noticeMs = 5000;
    static constexpr int failureNoticeMs = 9000;
    bool isNoticeVisible() const { return m_noticeVisible; }
    QString noticeText() const { return m_noticeText; }
    bool noticeFailed() const { return m_noticeFailed; }
    Q_INVOKABLE void dismissNotice();
    void showNotice(const QString &text, bool failed);

    // Blocks until the exports asked for so far are written; for tests.
    void waitForExports();

signals:
    void exportSideChanged();
    void foldersChanged();
    void exportingChanged();
    void noticeChanged();
    // After each export: the file written, or why none was.
    void exported(bool ok, const QString &path, const QString &error);

private:
    // exportSides(), the current one first.
    QList<int> offeredSides() const;
    void rememberFolder(const char *key, const QString &file);
    void exportFinished(const QString &path, int side, const QString &error);

    QPointer<DrawingCanvasViewModel> m_viewModel;
    std::unique_ptr<Worker> m_worker;
    int m_exports = 0;
    QString m_noticeText;
    bool m_noticeFailed = false;
    bool m_noticeVisible = false;
    QTimer m_noticeTimer;
};

// Takes pictures dropped on it (see SketchFiles::sourceOf) for `files`; `containsDrag` while
// something it could take is held over it. GUI thread.
class PictureDropArea : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(SketchFiles *files READ files WRITE setFiles NOTIFY filesChanged)
    Q_PROPERTY(bool containsDrag READ containsDrag NOTIFY containsDragChanged)

public:
    explicit PictureDropArea(QQuickItem *parent = nullptr);

    SketchFiles *files() const { return m_files; }
    void setFiles(SketchFiles *files);
    bool containsDrag() const { return m_containsDrag; }

signals:
    void filesChanged();
    void containsDragChanged();

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void setContainsDrag(bool contains);

    QPointer<SketchFiles> m_files;
    bool m_containsDrag = false;
};
