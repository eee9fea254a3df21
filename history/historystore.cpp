/*
 * Keeps one file per history entry in a folder and runs every disk and decode job on m_worker, so
 * each public call returns at once. Each public method posts a lambda that copies what it needs
 * and does the blocking work through readFolder, makeThumbnail, writeFile or decodePicture. The
 * lambda then hands the results back with a queued invokeMethod on this, so prints and signals run
 * on the store's thread. Jobs check m_worker's stop flag and drop their results once it is set.
 * decode also compares a generation counter so that a superseded request never starts. waitForIdle
 * drains both the worker and those queued deliveries.
 */
#include "historystore.h"

#include "boundedread.h"
#include "console.h"
#include "picturedecoder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>
#include <optional>

HistoryStore::HistoryStore(QString folder, QObject *parent)
    : QObject(parent), m_folder(std::move(folder)), m_printer(consolePrinter(lcHistory)),
      m_worker(QStringLiteral("sketchmind-history"))
{}

// The worker runs the jobs still queued as it stops.
HistoryStore::~HistoryStore() = default;

QString HistoryStore::defaultFolder()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // An empty folder makes each later disk step do nothing (readFolder, remove) or report a
    // failure (writeFile), rather than use a path relative to the working directory.
    return data.isEmpty() ? QString() : data + QStringLiteral("/history");
}

void HistoryStore::setPrinter(Printer printer)
{
    m_printer = std::move(printer);
}

void HistoryStore::print(const QStringList &lines)
{
    if (!m_printer)
        return;
    for (const QString &line : lines)
        m_printer(line);
}

void HistoryStore::load()
{
    // folder is copied into the job, so the worker never reads m_folder itself.
    m_worker.post([this, folder = m_folder] {
        QStringList lines;
        QList<HistoryEntry> entries = readFolder(folder, &lines, &m_worker.stopping());
        if (m_worker.isStopping())
            return; // no one listens any more
        // The result crosses back by a queued call with this as context, so print and loaded run
        // on the store's thread, not the worker's.
        QMetaObject::invokeMethod(
            this,
            [this, entries = std::move(entries), lines] {
                print(lines);
                emit loaded(entries);
            },
            Qt::QueuedConnection);
    });
}

void HistoryStore::write(const HistoryEntry &entry)
{
    m_worker.post([this, folder = m_folder, entry] {
        // Closing: the file is still written (the picture was decoded when it arrived, and the
        // next start checks it again); only its thumbnail is skipped.
        QString error;
        const QImage thumbnail = m_worker.isStopping()
                                     ? QImage()
                                     : makeThumbnail(entry.picture, &error, &m_worker.stopping());
        // A null thumbnail while the worker is not stopping means the picture did not decode:
        // refused is emitted, and neither the file nor written() follows. While stopping, a null
        // thumbnail is expected and the write goes on.
        if (thumbnail.isNull() && !m_worker.isStopping()) {
            QMetaObject::invokeMethod(
                this, [this, id = entry.id, error] { emit refused(id, error); },
                Qt::QueuedConnection);
            return;
        }
        QStringList lines;
        QString writeError;
        // error is reused here. On success writeError stays empty, and that empty string is how
        // written() reports success.
        if (!writeFile(folder, entry, &error)) {
            writeError = oneLine(error);
            lines << QStringLiteral("Error saving history entry: ") + writeError;
        }
        QMetaObject::invokeMethod(
            this,
            [this, id = entry.id, thumbnail, lines, writeError] {
                print(lines);
                if (!thumbnail.isNull())
                    emit thumbnailReady(id, thumbnail);
                emit written(id, writeError);
            },
            Qt::QueuedConnection);
    });
}

void HistoryStore::decode(const QString &id, const QByteArray &picture, int side)
{
    // Incremented on the caller's thread before posting; a job that finds a larger value when it
    // starts returns without a signal. Example: decode(A) gets 1 and decode(B) gets 2 before A's
    // job runs, so A's job sees 2 and only B emits. A job that is already decoding runs to its end
    // and still emits.
    const quint64 generation = ++m_decodeGeneration;
    m_worker.post([this, id, picture, side, generation] {
        if (m_worker.isStopping() || generation != m_decodeGeneration)
            return;
        PictureBudget budget;
        budget.stop = &m_worker.stopping();
        QString error;
        const std::optional<QImage> image = decodePicture(picture, &error, budget, side);
        if (m_worker.isStopping())
            return;
        QMetaObject::invokeMethod(
            this,
            [this, id, image = image.value_or(QImage()), error] {
                emit pictureDecoded(id, image, error);
            },
            Qt::QueuedConnection);
    });
}

void HistoryStore::remove(const QStringList &ids)
{
    if (ids.isEmpty())
        return;
    m_worker.post([this, folder = m_folder, ids] {
        QStringList lines;
        for (const QString &id : ids) {
            // A malformed id is skipped without a line, so only names of 16 hex digits plus the
            // suffix can be removed.
            if (!HistoryEntry::isValidId(id) || folder.isEmpty())
                continue;
            QFile file(QDir(folder).filePath(id + QLatin1String(HistoryFile::suffix)));
            // A file that is already gone is not an error; only a failed removal of an existing
            // file prints a line.
            if (file.exists() && !file.remove())
                lines << QStringLiteral("Error removing history entry: ") +
                             oneLine(file.errorString());
        }
        if (!lines.isEmpty())
            QMetaObject::invokeMethod(
                this, [this, lines] { print(lines); }, Qt::QueuedConnection);
    });
}

void HistoryStore::waitForIdle()
{
    m_worker.waitForIdle();
    // The worker's results were posted as events to this; delivering them here makes their signals
    // arrive before waitForIdle returns.
    QCoreApplication::sendPostedEvents(this);
}

QList<HistoryEntry> HistoryStore::readFolder(const QString &folder, QStringList *lines,
                                             const std::atomic<bool> *stop)
{
    QList<HistoryEntry> entries;
    if (folder.isEmpty())
        return entries;
    const QDir dir(folder);
    const QStringList names =
        dir.entryList({QStringLiteral("*") + QLatin1String(HistoryFile::suffix)}, QDir::Files);
    for (const QString &name : names) {
        if (stop && *stop)
            break;
        const auto skip = [&](const QString &reason) {
            lines->append(QStringLiteral("Skipping damaged history entry ") + oneLine(name) +
                          QStringLiteral(": ") + oneLine(reason));
        };
        // The name filter guarantees the suffix, so chopping it leaves the id; isValidId then
        // rejects any name other than 16 lower-case hex digits.
        const QString id = name.chopped(qstrlen(HistoryFile::suffix));
        if (!HistoryEntry::isValidId(id)) {
            skip(QStringLiteral("not a history entry name"));
            continue;
        }
        QFile file(dir.filePath(name));
        // Checked before reading, so a huge file costs no memory.
        if (file.size() > HistoryFile::maxFileSize()) {
            skip(QStringLiteral("file too large"));
            continue;
        }
        if (!file.open(QIODevice::ReadOnly)) {
            skip(file.errorString());
            continue;
        }
        // Read with a cap as well, since the file can grow between the size check and the read.
        const std::optional<QByteArray> bytes = readAtMost(file, HistoryFile::maxFileSize());
        if (!bytes) {
            skip(QStringLiteral("file too large"));
            continue;
        }
        QString error;
        std::optional<HistoryEntry> entry = HistoryFile::decode(*bytes, &error);
        if (!entry) {
            skip(error);
            continue;
        }
        entry->thumbnail = makeThumbnail(entry->picture, &error, stop);
        if (entry->thumbnail.isNull()) {
            // A null thumbnail once the stop flag is set is taken as the decode giving up, not as
            // damage, so no line is printed and reading ends.
            if (stop && *stop)
                break;
            skip(error);
            continue;
        }
        entry->id = id;
        entries.append(std::move(*entry));
    }
    // Sorting by sequence, largest first, puts the newest first whatever order the directory
    // listing used.
    std::sort(entries.begin(), entries.end(),
              [](const HistoryEntry &a, const HistoryEntry &b) { return a.sequence > b.sequence; });
    return entries;
}

QImage HistoryStore::makeThumbnail(const QByteArray &picture, QString *error,
                                   const std::atomic<bool> *stop)
{
    PictureBudget budget;
    budget.stop = stop;
    // A JPEG comes at the smallest scale that still covers the thumbnail: a 768² result at 2/8.
    const std::optional<QImage> image = decodePicture(picture, error, budget, thumbnailSide);
    if (!image)
        return {};
    return image->scaled(thumbnailSide, thumbnailSide, Qt::IgnoreAspectRatio,
                         Qt::SmoothTransformation);
}

bool HistoryStore::writeFile(const QString &folder, const HistoryEntry &entry, QString *error)
{
    if (folder.isEmpty()) {
        *error = QStringLiteral("no data folder");
        return false;
    }
    if (!HistoryEntry::isValidId(entry.id)) {
        *error = QStringLiteral("bad entry name");
        return false;
    }
    // mkpath also succeeds when the folder already exists, so this runs on every write.
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("cannot create ") + folder;
        return false;
    }
    const QByteArray bytes = HistoryFile::encode(entry);
    QSaveFile file(QDir(folder).filePath(entry.id + QLatin1String(HistoryFile::suffix)));
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    if (file.write(bytes) != bytes.size()) {
        *error = file.errorString();
        // cancelWriting makes the file's destruction discard the temporary file, so any earlier
        // file of this id stays untouched.
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}
