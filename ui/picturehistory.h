#pragma once

#include "historyentry.h"

#include <QAbstractListModel>
#include <QSet>
#include <QTimer>
#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QList>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>

class HistoryStore;
class PictureSettler;

// The kept pictures, newest first, and which one the result square shows (none: the live
// picture). A live picture is kept once the loop has settled on it, and on an explicit keep
// (saving it); never twice in a row the same bytes. The newest `capacity` entries are kept,
// on disk through a HistoryStore, so they survive restarts. GUI thread.
class PictureHistory : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The main screen owns the picture history.")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    // -1 while the live picture is shown.
    Q_PROPERTY(int chosenIndex READ chosenIndex NOTIFY chosenChanged)
    Q_PROPERTY(bool showingLive READ showingLive NOTIFY chosenChanged)
    Q_PROPERTY(QByteArray chosenPicture READ chosenPicture NOTIFY chosenChanged)
    // A variant holding a QImage: qmllint 6.4 knows no QImage type.
    Q_PROPERTY(QVariant chosenImage READ chosenImageValue NOTIFY chosenImageChanged)
    Q_PROPERTY(QString chosenPrompt READ chosenPrompt NOTIFY chosenChanged)
    Q_PROPERTY(double chosenStrength READ chosenStrength NOTIFY chosenChanged)
    // A JS number in QML either way (qmllint 6.4 knows no qint64); seeds stay below 2^31.
    Q_PROPERTY(double chosenSeed READ chosenSeedNumber NOTIFY chosenChanged)
    Q_PROPERTY(QDateTime chosenTime READ chosenTime NOTIFY chosenChanged)
    // What the last delete or clear took away, until it is undone or forgotten.
    Q_PROPERTY(int removedCount READ removedCount NOTIFY removedChanged)
    // The side, in device pixels, of the square the chosen picture is shown in; 0: unknown.
    // A JPEG larger than twice that is decoded smaller (picturedecoder.h).
    Q_PROPERTY(int pictureSide READ pictureSide WRITE setPictureSide NOTIFY pictureSideChanged)
    // Why some kept pictures are not on disk, in one line; empty while every one is. Those
    // stay in memory (UnsavedRole) and are written again every saveRetryInterval.
    Q_PROPERTY(QString saveError READ saveError NOTIFY saveErrorChanged)

public:
    static constexpr int capacity = 48;
    static constexpr std::chrono::milliseconds defaultSaveRetryInterval{5000};

    enum Role {
        EntryIdRole = Qt::UserRole + 1,
        PromptRole,
        StrengthRole,
        SeedRole,
        TimeRole,      // QDateTime, local time
        ThumbnailRole, // QImage; null until the store has made it
        ChosenRole,
        UnsavedRole, // bool: only in memory, its file not written (yet)
    };
    Q_ENUM(Role)

    struct Setup
    {
        QString folder; // HistoryStore::defaultFolder() when empty
        std::chrono::milliseconds settleDelay{1500};
        std::function<std::chrono::steady_clock::time_point()> clock; // steady_clock by default
        std::function<void(const QString &)> printer;                 // the console
    };

    explicit PictureHistory(Setup setup, QObject *parent = nullptr);
    ~PictureHistory() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_entries.size()); }
    const QList<HistoryEntry> &entries() const { return m_entries; }

    int chosenIndex() const;
    bool showingLive() const { return m_chosenId.isEmpty(); }
    QByteArray chosenPicture() const;
    // The chosen picture, decoded off the GUI thread once per choice: the entry's thumbnail
    // until the decoded picture arrives (chosenImageChanged), never an earlier choice's
    // picture; null while the live picture is shown.
    QImage chosenImage() const { return m_chosenImage; }
    QVariant chosenImageValue() const { return QVariant::fromValue(m_chosenImage); }
    QString chosenPrompt() const;
    double chosenStrength() const;
    qint64 chosenSeed() const;
    double chosenSeedNumber() const { return double(chosenSeed()); }
    QDateTime chosenTime() const; // local time; invalid while the live picture is shown
    int removedCount() const { return int(m_removed.size()); }
    int pictureSide() const { return m_pictureSide; }
    void setPictureSide(int side);
    QString saveError() const { return m_saveError; }
    bool isUnsaved(const QString &id) const { return m_unsaved.contains(id); }
    // Writes the unsaved entries again now.
    Q_INVOKABLE void retrySaves();
    void setSaveRetryInterval(std::chrono::milliseconds interval);

    // The live picture changed: with bytes it becomes the candidate that settling keeps;
    // empty bytes (no picture) cancel the candidate.
    void offerLive(const QByteArray &picture, const QString &prompt, double strength, qint64 seed);
    // Keeps the picture now, unless it is the newest entry already. True when added.
    Q_INVOKABLE bool keep(const QByteArray &picture, const QString &prompt, double strength,
                          qint64 seed);

    Q_INVOKABLE void choose(int index);
    Q_INVOKABLE void showLive();
    // Steps towards the live picture (the newest) and away from it; stepping newer from the
    // newest entry shows the live picture again.
    Q_INVOKABLE void chooseNewer();
    Q_INVOKABLE void chooseOlder();

    Q_INVOKABLE QByteArray pictureAt(int index) const;
    // Puts the picture on the clipboard as its own bytes and as an image. False when there is
    // no such entry or it does not decode.
    Q_INVOKABLE bool copyToClipboard(int index) const;

    // Delete and clear are one undoable step each: the last one can be undone until the next
    // delete or clear, or until forgotten.
    Q_INVOKABLE void remove(int index);
    Q_INVOKABLE void clear();
    Q_INVOKABLE void undoRemoval();
    Q_INVOKABLE void forgetRemoval();

    // Blocks until the store has written and read everything asked for; for tests.
    void waitForStore();
    // The settling of live pictures; tests drive it with their own clock.
    PictureSettler *settler() const { return m_settler; }

signals:
    void countChanged();
    void chosenChanged();
    void chosenImageChanged();
    void removedChanged();
    void pictureSideChanged();
    void saveErrorChanged();
    // An entry was added by settling or by keep().
    void kept(const QString &id);

private:
    // Shows the chosen entry's thumbnail, asks the store to decode its picture, and emits
    // chosenImageChanged and chosenChanged.
    void announceChosen();
    void decodeChosen();
    void pictureDecoded(const QString &id, const QImage &image, const QString &error);
    void add(HistoryEntry entry);
    void insertSorted(QList<HistoryEntry> entries);
    void trimToCapacity();
    void removeRows(const QList<int> &rows, bool remember);
    void storeLoaded(const QList<HistoryEntry> &entries);
    void thumbnailReady(const QString &id, const QImage &thumbnail);
    void refused(const QString &id, const QString &reason);
    void written(const QString &id, const QString &error);
    void setUnsaved(const QString &id, bool unsaved);
    void setSaveError(const QString &error);
    int indexOf(const QString &id) const;
    quint64 nextSequence();
    void setChosen(const QString &id);
    void print(const QString &line) const;

    Setup m_setup;
    HistoryStore *m_store = nullptr;
    PictureSettler *m_settler = nullptr;
    QList<HistoryEntry> m_entries; // newest first
    QImage m_chosenImage;
    QString m_chosenId; // empty: the live picture
    int m_pictureSide = 0;
    int m_chosenDecodedFor = 0; // the side asked for by the latest decode of the chosen picture
    bool m_chosenWhole = false; // the chosen picture arrived at its full size
    QList<HistoryEntry> m_removed;
    quint64 m_lastSequence = 0;
    QSet<QString> m_unsaved; // ids whose last write failed
    QString m_saveError;
    QString m_lastStoreLine;
    QTimer m_saveRetry;
};
