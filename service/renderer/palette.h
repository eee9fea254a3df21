#pragma once

#include <QList>
#include <QRgb>
#include <QString>
#include <QtGlobal>

// Turns the words of a description into colours for the preview renderer. Pure functions of
// their arguments, safe to call from any thread.

// One thing the description names, in the order the description names it.
struct PaletteEntry
{
    // One or more colours the word stands for; a backdrop's first two run top to bottom.
    QList<QRgb> colours;
    // Scenery that fills a picture ("sea", "night", "forest") rather than an object in it.
    bool backdrop = false;
};

// Words read from a description, at most this many; the rest are ignored so that a huge
// description costs no more than a short one.
inline constexpr int MaxPaletteEntries = 64;

// Reads the description word by word: scene and object words from a small vocabulary, colour
// names that colour the next word ("red barn") or stand alone, "dark"/"light"/"bright" that
// shade the next word, small words ("a", "on") skipped, and any other word hashed to a
// palette colour that the seed varies.
QList<PaletteEntry> paletteFromPrompt(const QString &prompt, qint64 seed);

// One of a dozen soft colours that sit well beside each other and under dark lines; any index
// is valid (taken modulo the palette's size).
QRgb pleasantColour(quint64 index);

// A well-mixed 64-bit hash of the seed and a salt (splitmix64); the renderer's only source of
// variation, so equal requests give equal pictures.
quint64 seededHash(qint64 seed, quint64 salt);
