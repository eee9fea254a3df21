#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

#include "picturedecoder.h"

class QQmlEngine;
class QJSEngine;

// Saves pictures to the user's photo library: the "Sketchmind" folder in the Pictures
// location, created when missing. Every save adds a new file and never replaces an earlier
// one; a save given the file an earlier save of the same picture made finds it there and adds
// nothing. "Save as" writes one file the user chose instead, PNG or JPEG by its name. Only a
// JPEG or a PNG (decodePicture) is a picture here; it is stored byte for byte. Decoding and
// writing run on a worker thread, one save after another in the order they were asked for; the
// GUI thread never waits on the disk.
//
// Each save that reaches the library ends with one call of saveCompleted() on this object's
// thread, which prints "Save finished!" when the file was written and "Error saving image: "
// with the reason when it was not. Bytes that are not a picture write and print nothing;
// saveFinished still tells the screen why nothing was saved.
class ImageSaver : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    // True while at least one save is decoding or writing.
    Q_PROPERTY(bool busy READ isBusy NOTIFY busyChanged)

public:
    using Printer = std::function<void(const QString &)>;

    // Larger inputs are not a picture: results from the service are a few hundred KiB at
    // 1024 x 1024. The decoder caps the pixels.
    static constexpr qsizetype maxEncodedBytes = 64 * 1024 * 1024;

    enum class Outcome { NotAPicture, Saved, Failed, AlreadySaved };
    struct Result
    {
        Outcome outcome = Outcome::NotAPicture;
        QString path; // the new file when saved; the earlier one when already saved
        QString error;
    };

    // Where a "save as" of a picture in `own` format goes for the name the user chose, and in
    // which format: .png and .jpg or .jpeg (any case) choose it, a name without a suffix takes
    // the picture's own; any other suffix is refused with a one-line reason.
    struct Target
    {
        QString path;
        PictureFormat format = PictureFormat::Png;
        QString error; // set when refused
    };
    static Target targetFor(const QString &chosen, PictureFormat own);

    // The local path a file dialog chose: a file URL, or an absolute path with no scheme at
    // all (what Qt Quick's own dialog gives in 6.4); empty for anything else.
    static QString dialogPath(const QUrl &file);

    // A path under the home folder written from "~", as the notices show it.
    static QString homeRelative(const QString &path);

    explicit ImageSaver(QObject *parent = nullptr);
    ~ImageSaver() override;

    // The console (sketchmind.ui) while empty; tests swap in their own.
    void setPrinter(Printer printer);

    // <Pictures>/Sketchmind, or empty when the user has no Pictures folder. Reads the user's
    // folder settings: call it off the GUI thread.
    static QString libraryPath();

    // What the saves sharing it wrote: a SHA-256 of each picture's bytes, and its file. Read
    // and written only on the saver's worker, in the order the saves were asked for, so a
    // save asked for twice before the first has landed still writes once.
    using Ledger = QHash<QByteArray, QString>;

    // Returns at once; empty bytes do nothing.
    Q_INVOKABLE void save(const QByteArray &bytes) { save(bytes, nullptr); }
    // With a ledger: a picture it has a file for, whose file still holds it, is not written
    // again (alreadySaved).
    void save(const QByteArray &bytes, std::shared_ptr<Ledger> ledger);
    // Writes the picture to `path` (see targetFor), replacing the file there; ends like save().
    void saveAs(const QByteArray &bytes, const QString &path);

    bool isBusy() const { return m_pending > 0; }

    // The completion of one save that reached the library: prints its console line and
    // emits saveFinished.
    void saveCompleted(bool ok, const QString &path, const QString &error);

    // The blocking part of a save: decodes `bytes` and adds them as a new file to `folder`,
    // creating it when missing. Safe on any thread.
    static Result write(const QByteArray &bytes, const QString &folder,
                        const QString &alreadyAt = QString());
    // The blocking part of saveAs(): the picture's own bytes when the format matches, else
    // decoded and encoded again (JPEG at quality 95, over white); atomic. Any thread.
    static Result writeAs(const QByteArray &bytes, const QString &chosen);

signals:
    // After every save: `path` is the new file when `ok`, `error` the one-line reason when not.
    void saveFinished(bool ok, const QString &path, const QString &error);
    // Instead of saveFinished: `path` holds these bytes already, and nothing was written.
    void alreadySaved(const QString &path);
    void busyChanged();

private:
    void start(std::function<Result()> job);
    void setPending(int pending);

    Printer m_printer;
    int m_pending = 0;
};

// What the screen says after a save: the new file's name and folder, or why nothing was saved.
struct SaveNotice
{
    QString text;
    QString folder; // the folder holding the new file; empty after a failure
    bool failed = false;

    static SaveNotice of(bool ok, const QString &path, const QString &error);
    // An earlier save's file holds the picture already.
    static SaveNotice alreadyAt(const QString &path);
};

// The photo library as the screen sees it: every save gets a new ImageSaver, which lives until
// its save has ended. A picture saved before, whose file still holds it, is not saved again:
// the notice says where it is. "Save as" remembers the folder it last wrote to (setting
// "saveAsFolder"). The latest save's notice shows for a few seconds (longer after a failure)
// or until dismissed.
class Photos : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool busy READ isBusy NOTIFY busyChanged)
    Q_PROPERTY(bool noticeVisible READ isNoticeVisible NOTIFY noticeChanged)
    Q_PROPERTY(QString noticeText READ noticeText NOTIFY noticeChanged)
    Q_PROPERTY(bool noticeFailed READ noticeFailed NOTIFY noticeChanged)
    // True when the notice names a folder and the desktop has a way to open folders.
    Q_PROPERTY(bool canOpenFolder READ canOpenFolder NOTIFY noticeChanged)
    // Where the "save as" dialog opens: the folder of the last "save as", else Pictures.
    Q_PROPERTY(QUrl saveAsFolder READ saveAsFolder NOTIFY saveAsFolderChanged)

public:
    // No default argument: Qt 6.4 would build the QML singleton with a default constructor
    // instead of asking create().
    explicit Photos(QObject *parent);

    // Handed to every ImageSaver made after the call.
    void setPrinter(ImageSaver::Printer printer);

    // Returns at once; see ImageSaver.
    Q_INVOKABLE void save(const QByteArray &bytes);
    // Returns at once; the notice tells how it went. `file` is what the dialog gave.
    Q_INVOKABLE void saveAs(const QByteArray &bytes, const QUrl &file);
    // A name for the "save as" dialog to start from, with the picture's own suffix.
    Q_INVOKABLE QString suggestedName(const QByteArray &bytes) const;
    QUrl saveAsFolder() const;

    bool isBusy() const { return m_savers > 0; }

    static constexpr int noticeMs = 5000;
    static constexpr int failureNoticeMs = 9000;

    bool isNoticeVisible() const { return m_noticeVisible; }
    QString noticeText() const { return m_notice.text; }
    bool noticeFailed() const { return m_notice.failed; }
    bool canOpenFolder() const;
    // Opens the saved picture's folder in the desktop's file manager; false (and a notice
    // that says so) when the desktop would not open it.
    Q_INVOKABLE bool openFolder();
    Q_INVOKABLE void dismissNotice();
    void showNotice(const SaveNotice &notice);

    static Photos *create(QQmlEngine *, QJSEngine *);

signals:
    void saveFinished(bool ok, const QString &path, const QString &error);
    void busyChanged();
    void noticeChanged();
    void saveAsFolderChanged();

private:
    ImageSaver *makeSaver();

    ImageSaver::Printer m_printer;
    // What each picture saved to the library this session became.
    std::shared_ptr<ImageSaver::Ledger> m_savedAt = std::make_shared<ImageSaver::Ledger>();
    int m_savers = 0;
    SaveNotice m_notice;
    bool m_noticeVisible = false;
    QTimer m_noticeTimer;
};
