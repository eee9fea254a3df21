/*
 * Turns a free-text description into an ordered list of palette entries. It splits the text into
 * lowercased runs of letters and digits, then sorts each run into one of four kinds: a small word,
 * a shade word, a colour name or a noun. A colour name is held back until the next noun takes it.
 * If a small word, another colour name or the end of the text comes first, the colour becomes its
 * own entry. A shade word alters the next colour name or noun. Nouns come from a fixed vocabulary,
 * with a plural "s" allowed, or else get a seeded colour from the twelve-colour palette. Every
 * table is a function-local static built on first use.
 */
#include "palette.h"

#include <QColor>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <array>
#include <optional>

namespace {

// Every vocabulary entry lists at least one colour; backdrop is copied into the PaletteEntry so
// the renderer can pick a background.
struct VocabularyWord
{
    QList<QRgb> colours;
    bool backdrop = false;
};

// Set by shadeWord and used up by the next colour name or noun; None leaves a colour untouched.
enum class Shade { None, Dark, Light, Bright };

// Words longer than this are hashed on their first characters only.
constexpr qsizetype MaxWordLength = 64;

// Keys are lowercase because words are lowered before lookup; synonyms such as gray/grey and
// gold/golden share one value.
const QHash<QString, QRgb> &colourNames()
{
    static const QHash<QString, QRgb> names{
        {QStringLiteral("red"), 0xd83a34},    {QStringLiteral("orange"), 0xf08a24},
        {QStringLiteral("yellow"), 0xf5d03b}, {QStringLiteral("green"), 0x4caf50},
        {QStringLiteral("blue"), 0x3b7dd8},   {QStringLiteral("purple"), 0x8e5cc4},
        {QStringLiteral("violet"), 0x9b6fd6}, {QStringLiteral("pink"), 0xf08cb4},
        {QStringLiteral("brown"), 0x8b5a2b},  {QStringLiteral("black"), 0x2a2a2a},
        {QStringLiteral("white"), 0xf8f8f8},  {QStringLiteral("gray"), 0x9a9a9a},
        {QStringLiteral("grey"), 0x9a9a9a},   {QStringLiteral("cyan"), 0x3cc8d8},
        {QStringLiteral("teal"), 0x2a9d8f},   {QStringLiteral("magenta"), 0xd63ca0},
        {QStringLiteral("gold"), 0xe0b23a},   {QStringLiteral("golden"), 0xe0b23a},
        {QStringLiteral("silver"), 0xc0c6cc}, {QStringLiteral("navy"), 0x1f3a6b},
        {QStringLiteral("beige"), 0xe8d8b8},  {QStringLiteral("turquoise"), 0x40c8b8},
        {QStringLiteral("indigo"), 0x4b3f9e}, {QStringLiteral("lime"), 0xa8d83a},
    };
    return names;
}

const QHash<QString, VocabularyWord> &sceneWords()
{
    auto word = [](std::initializer_list<QRgb> colours, bool backdrop = false) {
        return VocabularyWord{QList<QRgb>(colours), backdrop};
    };
    // Keys are singular; lookUp also tries each word with a trailing "s" removed.
    static const QHash<QString, VocabularyWord> words{
        {QStringLiteral("moon"), word({0xf4eeb0, 0xefe4a0})},
        {QStringLiteral("sun"), word({0xffd23f, 0xffb627})},
        {QStringLiteral("star"), word({0xfff3a8, 0xffe680})},
        {QStringLiteral("sea"), word({0x1f6fb2, 0x2a8cc4, 0x165a8c}, true)},
        {QStringLiteral("ocean"), word({0x1a62a8, 0x1f6fb2, 0x134a7a}, true)},
        {QStringLiteral("lake"), word({0x3a8fc8, 0x5aa8d8}, true)},
        {QStringLiteral("water"), word({0x3a8fc8, 0x4f9fd4}, true)},
        {QStringLiteral("river"), word({0x4a9ad0, 0x3a8fc8})},
        {QStringLiteral("sky"), word({0x8cc8f0, 0x5ab0e8}, true)},
        {QStringLiteral("cloud"), word({0xf0f4f8, 0xdfe6ee})},
        {QStringLiteral("sunset"), word({0xf4844c, 0xef6f8f}, true)},
        {QStringLiteral("sunrise"), word({0xf8a85c, 0xf4a0b8}, true)},
        {QStringLiteral("night"), word({0x1a2a5a, 0x101c40}, true)},
        {QStringLiteral("space"), word({0x141430, 0x0c0c24}, true)},
        {QStringLiteral("forest"), word({0x2e7d32, 0x3f8f3a, 0x1f5f2a}, true)},
        {QStringLiteral("jungle"), word({0x2a8a3a, 0x1f6a2a}, true)},
        {QStringLiteral("tree"), word({0x3f9a3a, 0x2e7d32})},
        {QStringLiteral("leaf"), word({0x5cb04a, 0x4a9a3a})},
        {QStringLiteral("grass"), word({0x6cbf4a, 0x5aaa3c}, true)},
        {QStringLiteral("field"), word({0x8cc85a, 0x7ab84a}, true)},
        {QStringLiteral("meadow"), word({0x8cc85a, 0x9ad06a}, true)},
        {QStringLiteral("garden"), word({0x5caa4a, 0x4a9a3a}, true)},
        {QStringLiteral("snow"), word({0xffffff, 0xdff0fa}, true)},
        {QStringLiteral("winter"), word({0xe8f4fc, 0xd0e6f4}, true)},
        {QStringLiteral("ice"), word({0xcfeaf7, 0xa8d8f0})},
        {QStringLiteral("fire"), word({0xf26a1b, 0xd9321f})},
        {QStringLiteral("flame"), word({0xf5871f, 0xe0481f})},
        {QStringLiteral("lava"), word({0xd8401a, 0xb02a10})},
        {QStringLiteral("desert"), word({0xe0c08a, 0xd4aa6a}, true)},
        {QStringLiteral("sand"), word({0xe8cf9a, 0xdcbc80}, true)},
        {QStringLiteral("beach"), word({0xf0dca8, 0xe4c890}, true)},
        {QStringLiteral("island"), word({0xd8c080, 0x8cc85a})},
        {QStringLiteral("mountain"), word({0x7a8a9a, 0x5f6f7f})},
        {QStringLiteral("rock"), word({0x8a8580, 0x77726c})},
        {QStringLiteral("stone"), word({0x9a958e, 0x8a8580})},
        {QStringLiteral("volcano"), word({0x6a4a3a, 0x5a3a2c})},
        {QStringLiteral("flower"), word({0xe85a8a, 0xf0a0c0, 0xf5d03b})},
        {QStringLiteral("rose"), word({0xd8345a, 0xe85a7a})},
        {QStringLiteral("apple"), word({0xd8342a, 0x8cc83a})},
        {QStringLiteral("banana"), word({0xf5d83b})},
        {QStringLiteral("cherry"), word({0xb8202a})},
        {QStringLiteral("heart"), word({0xe0304a, 0xf06080})},
        {QStringLiteral("house"), word({0xc8643c, 0xd8b080})},
        {QStringLiteral("castle"), word({0xa0968a, 0x8a8278})},
        {QStringLiteral("city"), word({0x8a8fa0, 0x6f7488})},
        {QStringLiteral("boat"), word({0xa0522d, 0xc8643c})},
        {QStringLiteral("ship"), word({0x8b4a2b, 0xa0522d})},
        {QStringLiteral("wood"), word({0x9a6a3a, 0x8b5a2b})},
    };
    return words;
}

// Meeting one of these flushes any waiting colour and drops any waiting shade, so "red on the
// tree" gives a plain red entry followed by the tree's own colours.
const QSet<QString> &smallWords()
{
    static const QSet<QString> words{
        QStringLiteral("a"),     QStringLiteral("an"),     QStringLiteral("the"),
        QStringLiteral("on"),    QStringLiteral("in"),     QStringLiteral("of"),
        QStringLiteral("at"),    QStringLiteral("with"),   QStringLiteral("and"),
        QStringLiteral("or"),    QStringLiteral("under"),  QStringLiteral("over"),
        QStringLiteral("above"), QStringLiteral("below"),  QStringLiteral("by"),
        QStringLiteral("to"),    QStringLiteral("from"),   QStringLiteral("is"),
        QStringLiteral("are"),   QStringLiteral("its"),    QStringLiteral("his"),
        QStringLiteral("her"),   QStringLiteral("their"),  QStringLiteral("into"),
        QStringLiteral("near"),  QStringLiteral("behind"), QStringLiteral("some"),
        QStringLiteral("very"),  QStringLiteral("for"),    QStringLiteral("as"),
    };
    return words;
}

// Exact comparison only; the caller has already lowercased the word.
Shade shadeWord(const QString &word)
{
    if (word == u"dark" || word == u"deep")
        return Shade::Dark;
    if (word == u"light" || word == u"pale" || word == u"soft" || word == u"pastel")
        return Shade::Light;
    if (word == u"bright" || word == u"vivid")
        return Shade::Bright;
    return Shade::None;
}

// Works in HSL: Dark takes lightness 0.5 to 0.3, Light moves it halfway to white (0.5 to 0.75),
// Bright raises saturation 0.5 to 0.8, capped at 1.
QRgb shaded(QRgb rgb, Shade shade)
{
    QColor c = QColor::fromRgb(rgb).toHsl();
    switch (shade) {
    case Shade::None:
        // Returns the input as given, avoiding any rounding from the HSL round trip.
        return rgb;
    case Shade::Dark:
        c.setHslF(c.hslHueF(), c.hslSaturationF(), c.lightnessF() * 0.6f);
        break;
    case Shade::Light:
        c.setHslF(c.hslHueF(), c.hslSaturationF(), c.lightnessF() + (1.0f - c.lightnessF()) * 0.5f);
        break;
    case Shade::Bright:
        c.setHslF(c.hslHueF(), std::min(1.0f, c.hslSaturationF() * 1.4f + 0.1f), c.lightnessF());
        break;
    }
    return c.rgb();
}

// FNV-1a over the word's UTF-16 units: stable across runs and platforms, unlike qHash, which
// is randomised per process.
quint64 wordHash(const QString &word)
{
    // An empty word returns this starting value unchanged.
    quint64 h = 0xcbf29ce484222325ULL;
    for (QChar ch : word) {
        h ^= ch.unicode();
        h *= 0x100000001b3ULL;
    }
    return h;
}

// The same word and seed always give the same colour; another seed may pick a different one of the
// twelve.
QRgb hashedColour(const QString &word, qint64 seed)
{
    return pleasantColour(seededHash(seed, wordHash(word)));
}

std::optional<VocabularyWord> lookUp(const QString &word)
{
    const auto &words = sceneWords();
    auto it = words.constFind(word);
    if (it != words.cend())
        return *it;
    // Plurals: "trees", "stars", "flowers".
    if (word.size() > 3 && word.endsWith(u's')) {
        it = words.constFind(word.chopped(1));
        if (it != words.cend())
            return *it;
    }
    return std::nullopt;
}

} // namespace

// The salt is multiplied before mixing so that salts one apart, such as the renderer's successive
// region indices, enter the mix far apart.
quint64 seededHash(qint64 seed, quint64 salt)
{
    quint64 x = quint64(seed) ^ (salt * 0x9e3779b97f4a7c15ULL);
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

QRgb pleasantColour(quint64 index)
{
    static constexpr std::array<QRgb, 12> pleasant{
        0xef767a, 0xf4b942, 0x7bd3a8, 0x6cb4ee, 0xa78bda, 0xe88aa8,
        0x48a9a6, 0x9cbf7a, 0xf6a77b, 0x8c9eea, 0xdcc38f, 0x9a5c8c,
    };
    // Any index is reduced modulo twelve, for example 25 gives 1, the second colour.
    return pleasant[index % pleasant.size()];
}

// Example: "dark red barn on the sea" gives [{dark red}, sea backdrop]. "dark" shades "red", and
// the waiting red replaces the barn's hashed colour. The small words flush nothing, and "sea"
// comes from the vocabulary.
QList<PaletteEntry> paletteFromPrompt(const QString &prompt, qint64 seed)
{
    QList<PaletteEntry> entries;
    // Stays set across shade words, so "red dark barn" still gives the barn red, then darkened.
    std::optional<QRgb> pendingColour; // a colour name waiting for the word it colours
    Shade pendingShade = Shade::None;

    // Called when a new colour name, a small word or the end of the text arrives; a colour nothing
    // claimed becomes a single-colour object entry.
    auto flushColour = [&] {
        if (pendingColour && entries.size() < MaxPaletteEntries)
            entries.append(PaletteEntry{{*pendingColour}, false});
        pendingColour.reset();
    };

    // Each call appends at most one entry, so the loop's size check before each word keeps the
    // list within MaxPaletteEntries.
    auto takeWord = [&](const QString &word) {
        if (smallWords().contains(word)) {
            flushColour();
            pendingShade = Shade::None;
            return;
        }
        if (const Shade shade = shadeWord(word); shade != Shade::None) {
            pendingShade = shade;
            return;
        }
        if (auto colour = colourNames().constFind(word); colour != colourNames().cend()) {
            flushColour();
            // The shade is applied now, so "dark red" stays dark even if other words follow before
            // its noun.
            pendingColour = shaded(*colour, pendingShade);
            pendingShade = Shade::None;
            return;
        }
        PaletteEntry entry;
        if (auto known = lookUp(word)) {
            entry.colours = known->colours;
            entry.backdrop = known->backdrop;
        } else {
            entry.colours = {hashedColour(word, seed)};
        }
        // A waiting colour replaces the noun's own colours but keeps its backdrop flag, so "blue
        // sea" is a blue backdrop.
        if (pendingColour) {
            entry.colours = {*pendingColour};
            pendingColour.reset();
        }
        for (QRgb &c : entry.colours)
            c = shaded(c, pendingShade);
        pendingShade = Shade::None;
        entries.append(entry);
    };

    QString word;
    // Once the cap is reached the rest of the text is not read at all.
    for (qsizetype i = 0; i < prompt.size() && entries.size() < MaxPaletteEntries; ++i) {
        const QChar ch = prompt.at(i);
        // Any other character separates words, so "sea-side" and "tree's" each give two words.
        if (ch.isLetterOrNumber()) {
            // Characters past the limit are dropped, but the run still counts as one word.
            if (word.size() < MaxWordLength)
                word.append(ch.toLower());
            continue;
        }
        if (!word.isEmpty()) {
            takeWord(word);
            word.clear();
        }
    }
    // The last word has no separator after it to trigger takeWord inside the loop.
    if (!word.isEmpty() && entries.size() < MaxPaletteEntries)
        takeWord(word);
    // A trailing colour name, as in "a sky, blue", becomes its own entry.
    flushColour();
    return entries;
}
