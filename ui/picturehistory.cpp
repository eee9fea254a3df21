/*
 * Keeps a newest-first list of picture entries for QML, backed by a HistoryStore that loads,
 * writes, removes, decodes and makes thumbnails and answers through the signals wired in the
 * constructor. Live pictures go to a PictureSettler through offerLive; its settled signal calls
 * keep, which gives the entry a new sequence, asks the store to write it, inserts it in sequence
 * order and trims to capacity. A failed write marks the id unsaved and starts a single-shot timer
 * whose retries go on until every write succeeds. The choice is held as an id rather than a row,
 * so inserts and removals never move it. The last delete or clear is remembered for one undo,
 * which writes those entries again.
 */
#include "picturehistory.h"

#include "console.h"
#include "historystore.h"
#include "picturedecoder.h"
#include "picturesettler.h"

#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QMimeData>

#include <algorithm>

PictureHistory::PictureHistory(Setup setup, QObject *parent)
    : QAbstractListModel(parent), m_setup(std::move(setup))
{
    if (m_setup.folder.isEmpty())
        m_setup.folder = HistoryStore::defaultFolder();
    if (!m_setup.printer)
        m_setup.printer = consolePrinter(lcHistory);

    // The store is a child of this object; every connection below is made before load() at the
    // end, so the store's answers always find their slots.
    m_store = new HistoryStore(m_setup.folder, this);
    // Unsaved pictures are written again every few seconds: a failure that repeats itself
    // is said once.
    m_store->setPrinter([this](const QString &line) {
        // Repeats are dropped only while some entry is unsaved: with a retry every 5000 ms failing
        // the same way the line prints once, and once everything is written the same line prints
        // again.
        if (line == m_lastStoreLine && !m_unsaved.isEmpty())
            return;
        m_lastStoreLine = line;
        print(line);
    });
    connect(m_store, &HistoryStore::loaded, this, &PictureHistory::storeLoaded);
    connect(m_store, &HistoryStore::thumbnailReady, this, &PictureHistory::thumbnailReady);
    connect(m_store, &HistoryStore::refused, this, &PictureHistory::refused);
    connect(m_store, &HistoryStore::pictureDecoded, this, &PictureHistory::pictureDecoded);
    connect(m_store, &HistoryStore::written, this, &PictureHistory::written);
    // Single-shot: each failed answer reaches setSaveError, which starts it again while anything
    // is unsaved, so the retries form a chain that stops by itself.
    m_saveRetry.setSingleShot(true);
    m_saveRetry.setInterval(defaultSaveRetryInterval);
    connect(&m_saveRetry, &QTimer::timeout, this, &PictureHistory::retrySaves);

    m_settler = new PictureSettler(m_setup.settleDelay, this);
    if (m_setup.clock)
        m_settler->setClock(m_setup.clock);
    // Settled candidates go through keep, so they get the same duplicate check, clamping and
    // sequence as an explicit keep.
    connect(m_settler, &PictureSettler::settled, this, [this](const HistoryEntry &entry) {
        keep(entry.picture, entry.prompt, entry.strength, entry.seed);
    });

    m_store->load();
}

PictureHistory::~PictureHistory() = default;

int PictureHistory::rowCount(const QModelIndex &parent) const
{
    // A flat list: only the invisible root has rows.
    return parent.isValid() ? 0 : count();
}

QVariant PictureHistory::data(const QModelIndex &index, int role) const
{
    // Rejects invalid indexes and rows outside the list, so at() below only sees existing rows.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const HistoryEntry &entry = m_entries.at(index.row());
    switch (role) {
    case EntryIdRole:
        return entry.id;
    case PromptRole:
    case Qt::DisplayRole:
        return entry.prompt;
    case StrengthRole:
        return entry.strength;
    case SeedRole:
        return entry.seed;
    case TimeRole:
        // Stored as milliseconds since the epoch, shown in local time.
        return QDateTime::fromMSecsSinceEpoch(entry.timeMs).toLocalTime();
    case ThumbnailRole:
        return entry.thumbnail;
    case ChosenRole:
        return entry.id == m_chosenId;
    case UnsavedRole:
        return m_unsaved.contains(entry.id);
    }
    return {};
}

QHash<int, QByteArray> PictureHistory::roleNames() const
{
    return {{EntryIdRole, "entryId"}, {PromptRole, "prompt"}, {StrengthRole, "strength"},
            {SeedRole, "seed"},       {TimeRole, "time"},     {ThumbnailRole, "thumbnail"},
            {ChosenRole, "chosen"},   {UnsavedRole, "unsaved"}};
}

int PictureHistory::indexOf(const QString &id) const
{
    // An empty id stands for the live picture and never matches an entry; the search is linear,
    // over at most capacity entries once trimmed.
    if (id.isEmpty())
        return -1;
    for (int i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].id == id)
            return i;
    }
    return -1;
}

int PictureHistory::chosenIndex() const
{
    return indexOf(m_chosenId);
}

QByteArray PictureHistory::chosenPicture() const
{
    const int i = chosenIndex();
    // Every chosen accessor gives an empty or zero value while the live picture is shown.
    return i < 0 ? QByteArray() : m_entries[i].picture;
}

QString PictureHistory::chosenPrompt() const
{
    const int i = chosenIndex();
    return i < 0 ? QString() : m_entries[i].prompt;
}

double PictureHistory::chosenStrength() const
{
    const int i = chosenIndex();
    return i < 0 ? 0.0 : m_entries[i].strength;
}

qint64 PictureHistory::chosenSeed() const
{
    const int i = chosenIndex();
    return i < 0 ? 0 : m_entries[i].seed;
}

QDateTime PictureHistory::chosenTime() const
{
    const int i = chosenIndex();
    return i < 0 ? QDateTime() : QDateTime::fromMSecsSinceEpoch(m_entries[i].timeMs).toLocalTime();
}

void PictureHistory::offerLive(const QByteArray &picture, const QString &prompt, double strength,
                               qint64 seed)
{
    // Cancelling keeps the settler from later keeping a picture that is no longer on screen.
    if (picture.isEmpty()) {
        m_settler->cancel();
        return;
    }
    HistoryEntry candidate;
    candidate.picture = picture;
    candidate.prompt = prompt;
    candidate.strength = strength;
    candidate.seed = seed;
    m_settler->offer(std::move(candidate));
}

bool PictureHistory::keep(const QByteArray &picture, const QString &prompt, double strength,
                          qint64 seed)
{
    if (picture.isEmpty())
        return false;
    // Only the newest entry is compared: pictures A, B, A in turn keep three entries.
    if (!m_entries.isEmpty() && m_entries.front().picture == picture)
        return false;
    HistoryEntry entry;
    entry.sequence = nextSequence();
    entry.id = HistoryEntry::idForSequence(entry.sequence);
    entry.picture = picture;
    entry.prompt = prompt;
    // Out-of-range strengths are pinned, so 1.4 is stored as 1.0 and -0.2 as 0.0.
    entry.strength = std::clamp(strength, 0.0, 1.0);
    entry.seed = seed;
    entry.timeMs = QDateTime::currentMSecsSinceEpoch();
    const QString id = entry.id;
    m_store->write(entry);
    // Sorting by sequence rather than prepending keeps the order right even if the list holds
    // entries with a higher sequence.
    insertSorted({std::move(entry)});
    trimToCapacity();
    emit kept(id);
    return true;
}

quint64 PictureHistory::nextSequence()
{
    // Milliseconds since the epoch, times 1000: later runs sort after earlier ones, and a
    // thousand keeps fit in one millisecond before the counter runs ahead of the clock.
    const qint64 now = std::max<qint64>(0, QDateTime::currentMSecsSinceEpoch());
    // The clock in milliseconds times 1000, or one past the last sequence if that is larger: two
    // keeps in the same millisecond get N*1000 and N*1000+1, and a clock that steps back still
    // gives increasing values.
    m_lastSequence = std::max(m_lastSequence + 1, quint64(now) * 1000);
    return m_lastSequence;
}

void PictureHistory::insertSorted(QList<HistoryEntry> entries)
{
    const int before = count();
    for (HistoryEntry &entry : entries) {
        // Ids already listed are skipped, so a load that arrives after a keep or an undo adds no
        // duplicate.
        if (indexOf(entry.id) >= 0)
            continue;
        // Raising the counter to loaded and restored sequences keeps later keeps sorting above
        // them.
        m_lastSequence = std::max(m_lastSequence, entry.sequence);
        // Inserts before the first entry with a lower sequence: sequences 9, 7, 3 and a new 5 give
        // row 2; an equal sequence goes after the existing one.
        const auto at =
            std::find_if(m_entries.cbegin(), m_entries.cend(), [&](const HistoryEntry &other) {
                return other.sequence < entry.sequence;
            });
        const int row = int(at - m_entries.cbegin());
        beginInsertRows({}, row, row);
        m_entries.insert(row, std::move(entry));
        endInsertRows();
    }
    if (count() != before)
        emit countChanged();
}

void PictureHistory::trimToCapacity()
{
    QList<int> rows;
    // With 50 entries rows 48 and 49 go; they are not remembered, so trimming cannot be undone,
    // and their files are removed.
    for (int row = capacity; row < count(); ++row)
        rows.append(row);
    removeRows(rows, false);
}

void PictureHistory::removeRows(const QList<int> &rows, bool remember)
{
    if (rows.isEmpty())
        return;
    const QString chosenBefore = m_chosenId;
    QList<int> sorted = rows;
    // Highest row first, so each takeAt leaves the lower rows still to be taken where they were:
    // rows {1, 3} are taken as 3, then 1.
    std::sort(sorted.begin(), sorted.end(), std::greater<int>());
    QList<HistoryEntry> removed;
    QStringList ids;
    for (const int row : sorted) {
        beginRemoveRows({}, row, row);
        HistoryEntry entry = m_entries.takeAt(row);
        endRemoveRows();
        ids.append(entry.id);
        // Gone from the strip: nothing left to write (an undone removal writes it again).
        m_unsaved.remove(entry.id);
        if (entry.id == m_chosenId)
            m_chosenId.clear();
        // Prepending while walking down the rows leaves m_removed in list order, newest first.
        removed.prepend(std::move(entry));
    }
    // One store call for all the ids.
    m_store->remove(ids);
    // With nothing unsaved, this clears the message and stops the retry timer.
    if (m_unsaved.isEmpty())
        setSaveError({});
    emit countChanged();
    // Remembering replaces what was kept before, so only the latest delete or clear can be undone.
    if (remember) {
        m_removed = std::move(removed);
        emit removedChanged();
    }
    // Announced only when the chosen entry was among the rows taken.
    if (m_chosenId != chosenBefore)
        announceChosen();
}

void PictureHistory::storeLoaded(const QList<HistoryEntry> &entries)
{
    // Loaded entries merge with any kept before the load arrived, then the oldest beyond capacity
    // go.
    insertSorted(entries);
    trimToCapacity();
}

void PictureHistory::thumbnailReady(const QString &id, const QImage &thumbnail)
{
    const int row = indexOf(id);
    if (row < 0) {
        // Undone removals and deleted entries hold their thumbnail themselves.
        for (HistoryEntry &entry : m_removed) {
            if (entry.id == id)
                entry.thumbnail = thumbnail;
        }
        return;
    }
    m_entries[row].thumbnail = thumbnail;
    const QModelIndex at = index(row);
    // Only the thumbnail role is reported, so views redraw just that.
    emit dataChanged(at, at, {ThumbnailRole});
}

void PictureHistory::refused(const QString &id, const QString &reason)
{
    // A refused entry leaves the list without being remembered, so it cannot be undone.
    print(QStringLiteral("Error keeping picture: ") + oneLine(reason));
    const int row = indexOf(id);
    if (row >= 0)
        removeRows({row}, false);
}

void PictureHistory::written(const QString &id, const QString &error)
{
    // A removed entry's late answer changes nothing.
    if (indexOf(id) < 0)
        return;
    setUnsaved(id, !error.isEmpty());
    // A new failure replaces the message; a success clears it only once nothing is unsaved, so an
    // earlier failure's reason stays while its entry is still pending.
    if (!error.isEmpty())
        setSaveError(error);
    else if (m_unsaved.isEmpty())
        setSaveError({});
}

void PictureHistory::setUnsaved(const QString &id, bool unsaved)
{
    // No change, no dataChanged.
    if (m_unsaved.contains(id) == unsaved)
        return;
    if (unsaved)
        m_unsaved.insert(id);
    else
        m_unsaved.remove(id);
    const int row = indexOf(id);
    if (row >= 0)
        emit dataChanged(index(row), index(row), {UnsavedRole});
}

void PictureHistory::setSaveError(const QString &error)
{
    // Until every entry is written, the next try is never far off.
    if (m_unsaved.isEmpty())
        m_saveRetry.stop();
    else if (!m_saveRetry.isActive())
        m_saveRetry.start();
    // The timer is handled before this return, so a repeated, unchanged message still keeps the
    // retries going.
    if (error == m_saveError)
        return;
    m_saveError = error;
    emit saveErrorChanged();
}

void PictureHistory::retrySaves()
{
    // Only entries still in the list are written; removal also takes ids out of m_unsaved.
    for (const HistoryEntry &entry : std::as_const(m_entries)) {
        if (m_unsaved.contains(entry.id))
            m_store->write(entry);
    }
}

void PictureHistory::setSaveRetryInterval(std::chrono::milliseconds interval)
{
    m_saveRetry.setInterval(interval);
}

void PictureHistory::announceChosen()
{
    // The thumbnail stands in until the picture is decoded off this thread: a large picture
    // never holds up the screen, and the square never shows the previous choice.
    const int i = chosenIndex();
    m_chosenImage = i < 0 ? QImage() : m_entries[i].thumbnail;
    // Resetting this lets setPictureSide ask for a larger decode of the new choice.
    m_chosenWhole = false;
    if (i >= 0)
        decodeChosen();
    emit chosenImageChanged();
    emit chosenChanged();
}

void PictureHistory::decodeChosen()
{
    // The side asked for is recorded with the request, for pictureDecoded to compare the result
    // against.
    m_chosenDecodedFor = m_pictureSide;
    m_store->decode(m_chosenId, chosenPicture(), m_pictureSide);
}

void PictureHistory::pictureDecoded(const QString &id, const QImage &image, const QString &error)
{
    if (id != m_chosenId)
        return; // chosen another meanwhile
    if (image.isNull()) {
        // Skipped like an entry that cannot be read at start: out of the list, and its file
        // left where it is.
        print(QStringLiteral("Skipping damaged history entry ") + id + QStringLiteral(": ") +
              oneLine(error));
        // This removal skips removeRows: the store is not asked to delete the file, and it cannot
        // be undone.
        const int row = chosenIndex();
        beginRemoveRows({}, row, row);
        m_entries.removeAt(row);
        endRemoveRows();
        emit countChanged();
        m_chosenId.clear();
        // With the id cleared, this shows the live picture and emits both signals.
        announceChosen();
        return;
    }
    // Smaller than asked for only when that is the whole picture.
    m_chosenWhole =
        m_chosenDecodedFor == 0 || std::min(image.width(), image.height()) < m_chosenDecodedFor;
    m_chosenImage = image;
    emit chosenImageChanged();
}

void PictureHistory::setPictureSide(int side)
{
    // Negative sides count as 0, unknown.
    side = std::max(0, side);
    if (side == m_pictureSide)
        return;
    m_pictureSide = side;
    emit pictureSideChanged();
    // A square that grew past what the chosen picture was decoded for gets it again, larger.
    if (!m_chosenId.isEmpty() && !m_chosenWhole && m_chosenDecodedFor != 0 &&
        (side == 0 || side > m_chosenDecodedFor))
        decodeChosen();
}

void PictureHistory::setChosen(const QString &id)
{
    if (id == m_chosenId)
        return;
    const int before = chosenIndex();
    m_chosenId = id;
    const int after = chosenIndex();
    // Both the old and the new row get ChosenRole updates; -1, the live picture, is skipped.
    for (const int row : {before, after}) {
        if (row >= 0)
            emit dataChanged(index(row), index(row), {ChosenRole});
    }
    announceChosen();
}

void PictureHistory::choose(int index)
{
    if (index < 0 || index >= count())
        return;
    setChosen(m_entries[index].id);
}

void PictureHistory::showLive()
{
    setChosen({});
}

void PictureHistory::chooseNewer()
{
    const int i = chosenIndex();
    // From row 0 this goes to the live picture; while live, index -1, showLive changes nothing.
    if (i > 0)
        choose(i - 1);
    else
        showLive();
}

void PictureHistory::chooseOlder()
{
    const int i = chosenIndex();
    // While live, index -1, this chooses row 0, the newest entry.
    if (i + 1 < count())
        choose(i + 1);
}

QByteArray PictureHistory::pictureAt(int index) const
{
    if (index < 0 || index >= count())
        return {};
    return m_entries[index].picture;
}

bool PictureHistory::copyToClipboard(int index) const
{
    const QByteArray picture = pictureAt(index);
    if (picture.isEmpty())
        return false;
    QString error;
    const std::optional<QImage> image = decodePicture(picture, &error);
    if (!image) {
        print(QStringLiteral("Error copying picture: ") + oneLine(error));
        return false;
    }
    // QClipboard takes ownership of the mime data.
    auto *mime = new QMimeData;
    mime->setImageData(*image);
    // The picture's own bytes too, for targets that take them as they are.
    mime->setData(pictureFormat(picture) == PictureFormat::Png ? QStringLiteral("image/png")
                                                               : QStringLiteral("image/jpeg"),
                  picture);
    QGuiApplication::clipboard()->setMimeData(mime);
    return true;
}

void PictureHistory::remove(int index)
{
    if (index < 0 || index >= count())
        return;
    // Read before the row is removed, since its id goes with it.
    const bool wasChosen = m_entries[index].id == m_chosenId;
    removeRows({index}, true);
    // Deleting the shown entry shows the one that took its place, so several can go in a row.
    if (wasChosen && count() > 0)
        choose(std::min(index, count() - 1));
}

void PictureHistory::clear()
{
    QList<int> rows;
    for (int row = 0; row < count(); ++row)
        rows.append(row);
    removeRows(rows, true);
}

void PictureHistory::undoRemoval()
{
    if (m_removed.isEmpty())
        return;
    // Moved out, then cleared, so m_removed is surely empty afterwards.
    QList<HistoryEntry> restored = std::move(m_removed);
    m_removed.clear();
    emit removedChanged();
    for (const HistoryEntry &entry : restored)
        m_store->write(entry);
    insertSorted(std::move(restored));
    // Keeps made since the removal can push the total past capacity; the oldest then go without
    // being remembered.
    trimToCapacity();
}

void PictureHistory::forgetRemoval()
{
    if (m_removed.isEmpty())
        return;
    // Only the memory is dropped; the files were already removed.
    m_removed.clear();
    emit removedChanged();
}

void PictureHistory::waitForStore()
{
    m_store->waitForIdle();
}

void PictureHistory::print(const QString &line) const
{
    if (m_setup.printer)
        m_setup.printer(line);
}
