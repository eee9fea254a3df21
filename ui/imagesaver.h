#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>

class QQmlEngine;
class QJSEngine;

// Saves pictures to the user's photo library: the "Sketchmind" folder in the Pictures
// location, created when missing. Every save adds a new file and never replaces an earlier
// one. A JPEG or PNG is stored byte for byte; any other picture format Qt can read is stored
// as PNG. Decoding and writing run on a worker thread, one save after another in the order
// they were asked for; the GUI thread never waits on the disk.
//
// Each save that reaches the library ends with one call of saveCompleted() on this object's
// thread, which prints "Save finished!" whether the write worked or not. Bytes that are not a
// picture end silently: nothing is written, printed or signalled.
class ImageSaver : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    // True while at least one save is decoding or writing.
    Q_PROPERTY(bool busy READ isBusy NOTIFY busyChanged)

public:
    using Printer = std::function<void(const QString &)>;

    // Inputs above these limits are treated as not a picture: results from the service are a
    // few hundred KiB at 1024 x 1024.
    static constexpr qsizetype maxEncodedBytes = 64 * 1024 * 1024;
    static constexpr qint64 maxPixels = 40'000'000;

    enum class Outcome { NotAPicture, Saved, Failed };
    struct Result
    {
        Outcome outcome = Outcome::NotAPicture;
        QString path; // the new file when saved
        QString error;
    };

    explicit ImageSaver(QObject *parent = nullptr);
    ~ImageSaver() override;

    // printConsoleLine unless a test swaps it.
    void setPrinter(Printer printer);

    // <Pictures>/Sketchmind, or empty when the user has no Pictures folder. Reads the user's
    // folder settings: call it off the GUI thread.
    static QString libraryPath();

    // Returns at once; empty bytes do nothing.
    Q_INVOKABLE void save(const QByteArray &bytes);

    bool isBusy() const { return m_pending > 0; }

    // The completion of one save: prints "Save finished!" and emits saveFinished.
    void saveCompleted(bool ok, const QString &path);

    // The blocking part of a save: decodes `bytes` and adds them as a new file to `folder`,
    // creating it when missing. Safe on any thread.
    static Result write(const QByteArray &bytes, const QString &folder);

signals:
    // After every save that was a picture; `path` is the new file when `ok`.
    void saveFinished(bool ok, const QString &path);
    void busyChanged();

private:
    void setPending(int pending);

    Printer m_printer;
    int m_pending = 0;
};

// The photo library as the screen sees it: every save gets a new ImageSaver, which lives until
// its save has ended.
class Photos : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool busy READ isBusy NOTIFY busyChanged)

public:
    // No default argument: Qt 6.4 would build the QML singleton with a default constructor
    // instead of asking create().
    explicit Photos(QObject *parent);

    // Handed to every ImageSaver made after the call.
    void setPrinter(ImageSaver::Printer printer);

    // Returns at once; see ImageSaver.
    Q_INVOKABLE void save(const QByteArray &bytes);

    bool isBusy() const { return m_savers > 0; }

    static Photos *create(QQmlEngine *, QJSEngine *);

signals:
    void saveFinished(bool ok, const QString &path);
    void busyChanged();

private:
    ImageSaver::Printer m_printer;
    int m_savers = 0;
};
