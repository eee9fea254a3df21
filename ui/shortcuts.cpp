/*
 * Builds one table of the application's shortcuts on first use and answers every question about
 * them from it. find() looks an entry up by id. bindings() merges the platform's standard keys
 * with the entry's own portable-text keys, dropping repeats. sequences(), keyText(), toolTip() and
 * rows() turn those bindings into portable text for QML Shortcut items, native text for tooltips,
 * or rows for the help sheet. QML gets the one static instance from create().
 */
#include "shortcuts.h"

#include "toolpicker.h"

#include <QJSEngine>
#include <QVariantMap>

#include <type_traits>

// The function-local static is built once, on the first call, and lives to the end of the program.
// The pointers find() returns therefore stay valid. The tr() texts are also fixed at that first
// call, so a translator must be installed before anything asks for a shortcut.
const QList<ShortcutEntry> &Shortcuts::table()
{
    // Keys are spelled out next to the standard ones: the platform's standard bindings
    // differ between desktops (some have no Redo on Ctrl+Y, none has Download on Ctrl+S).
    static const QList<ShortcutEntry> entries = [] {
        // value(i) gives an empty string when fewer ink keys exist. bindings() drops the empty
        // sequence, so that tool is simply left without a key.
        const QStringList inks = ToolPicker::inkKeys(); // pen, pencil, marker, eraser
        // The order of the rows is the sheet's order, and ids must be unique because find()
        // returns the first match. The trailing true is whileFocused. That is why paletteMove and
        // keptMove can both list Left and Right without clashing application-wide. The text after
        // it is the gesture the sheet shows for pan, which has no key sequence.
        QList<ShortcutEntry> all = {
            {"undo", tr("Drawing"), tr("Undo"), QKeySequence::Undo, {"Ctrl+Z"}},
            {"redo", tr("Drawing"), tr("Redo"), QKeySequence::Redo, {"Ctrl+Shift+Z", "Ctrl+Y"}},
            {"pen", tr("Drawing"), tr("Pen"), QKeySequence::UnknownKey, {inks.value(0)}},
            {"pencil", tr("Drawing"), tr("Pencil"), QKeySequence::UnknownKey, {inks.value(1)}},
            {"marker", tr("Drawing"), tr("Marker"), QKeySequence::UnknownKey, {inks.value(2)}},
            {"eraser", tr("Drawing"), tr("Eraser (again: the tool before)"),
             QKeySequence::UnknownKey, {inks.value(3)}},
            {"narrower", tr("Drawing"), tr("Narrower"), QKeySequence::UnknownKey, {"["}},
            {"wider", tr("Drawing"), tr("Wider"), QKeySequence::UnknownKey, {"]"}},
            {"paletteMove", tr("Drawing"), tr("Move between the tools, colours and widths"),
             QKeySequence::UnknownKey, {"Left", "Right"}, true},
            {"zoomIn", tr("Canvas"), tr("Zoom in"), QKeySequence::UnknownKey, {"Ctrl+=", "Ctrl++"}},
            {"zoomOut", tr("Canvas"), tr("Zoom out"), QKeySequence::UnknownKey, {"Ctrl+-"}},
            {"fit", tr("Canvas"), tr("Fit the canvas"), QKeySequence::UnknownKey, {"Ctrl+0"}},
            {"pan", tr("Canvas"), tr("Move the zoomed canvas"), QKeySequence::UnknownKey, {},
             true, tr("Space+drag, middle-drag")},
            {"openPicture", tr("Pictures"), tr("Open a picture to draw over"),
             QKeySequence::UnknownKey, {"Ctrl+O"}},
            {"pastePicture", tr("Pictures"), tr("Paste a picture to draw over"),
             QKeySequence::UnknownKey, {"Ctrl+V"}},
            {"save", tr("Pictures"), tr("Download Image"), QKeySequence::Save, {"Ctrl+S"}},
            {"saveAs", tr("Pictures"), tr("Save picture as"), QKeySequence::UnknownKey,
             {"Ctrl+Shift+S"}},
            {"exportSketch", tr("Pictures"), tr("Export the sketch"), QKeySequence::UnknownKey,
             {"Ctrl+E"}},
            {"backToLive", tr("Pictures"), tr("Back to live"), QKeySequence::UnknownKey, {"Esc"}},
            {"keptMove", tr("Pictures"), tr("Newer or older kept picture"),
             QKeySequence::UnknownKey, {"Left", "Right"}, true},
            {"keptDelete", tr("Pictures"), tr("Delete the kept picture"), QKeySequence::UnknownKey,
             {"Del"}, true},
            {"focusNext", tr("Window"), tr("Next or previous control"), QKeySequence::UnknownKey,
             {"Tab", "Shift+Tab"}, true},
            {"activate", tr("Window"), tr("Press the focused control"), QKeySequence::UnknownKey,
             {"Space", "Return"}, true},
            {"help", tr("Window"), tr("Keyboard shortcuts"), QKeySequence::HelpContents, {"F1"}},
            {"preferences", tr("Window"), tr("Preferences"), QKeySequence::Preferences,
             {"Ctrl+,"}},
            {"fullScreen", tr("Window"), tr("Full screen"), QKeySequence::FullScreen, {"F11"}},
            {"quit", tr("Window"), tr("Quit"), QKeySequence::Quit, {"Ctrl+Q"}},
        };
        return all;
    }();
    return entries;
}

// A linear scan over the table. It returns null for an unknown id, which sequences(), keyText()
// and toolTip() all turn into an empty result.
const ShortcutEntry *Shortcuts::find(const QString &id)
{
    for (const ShortcutEntry &entry : table()) {
        if (entry.id == id)
            return &entry;
    }
    return nullptr;
}

QList<QKeySequence> Shortcuts::bindings(const ShortcutEntry &entry)
{
    QList<QKeySequence> all;
    // keyBindings() can hold several sequences, or none, depending on the platform; they all come
    // first and in its order.
    if (entry.standard != QKeySequence::UnknownKey)
        all = QKeySequence::keyBindings(entry.standard);
    // Example: if the platform's Redo is Ctrl+Shift+Z, the listed "Ctrl+Shift+Z" is skipped as a
    // repeat and only "Ctrl+Y" is appended after it.
    for (const QString &key : entry.keys) {
        // PortableText parses "Ctrl" the same way on every platform. An empty string gives an
        // empty sequence, which the next line drops.
        const QKeySequence sequence(key, QKeySequence::PortableText);
        if (!sequence.isEmpty() && !all.contains(sequence))
            all.append(sequence);
    }
    return all;
}

QVariantList Shortcuts::sequences(const QString &id)
{
    QVariantList texts;
    if (const ShortcutEntry *entry = find(id)) {
        // Portable text again, so that a QML Shortcut parses the strings back into the same
        // sequences whatever the platform.
        for (const QKeySequence &sequence : bindings(*entry))
            texts.append(sequence.toString(QKeySequence::PortableText));
    }
    return texts;
}

QString Shortcuts::keyText(const QString &id)
{
    const ShortcutEntry *entry = find(id);
    if (!entry)
        return {};
    const QList<QKeySequence> all = bindings(*entry);
    // Only the first binding is shown: the standard one when the entry has one, otherwise the
    // first listed key.
    return all.isEmpty() ? QString() : all.first().toString(QKeySequence::NativeText);
}

QString Shortcuts::toolTip(const QString &action, const QString &id)
{
    const QString key = keyText(id);
    // Where the first binding reads Ctrl+Z, ("Undo", "undo") gives "Undo (Ctrl+Z)". For "pan",
    // which has no sequence, the action comes back alone.
    return key.isEmpty() ? action : QStringLiteral("%1 (%2)").arg(action, key);
}

QVariantList Shortcuts::rows()
{
    QVariantList rows;
    for (const ShortcutEntry &entry : table()) {
        QStringList keys;
        for (const QKeySequence &sequence : bindings(entry))
            keys.append(sequence.toString(QKeySequence::NativeText));
        // The gesture is appended after any key sequences. For pan the cell is therefore just
        // "Space+drag, middle-drag".
        if (!entry.gesture.isEmpty())
            keys.append(entry.gesture);
        rows.append(QVariantMap{{QStringLiteral("group"), entry.group},
                                {QStringLiteral("action"), entry.action},
                                {QStringLiteral("keys"), keys.join(QStringLiteral(", "))}});
    }
    return rows;
}

// Qt 6.4 prefers a default constructor over create() for QML singletons.
static_assert(!std::is_default_constructible_v<Shortcuts>);

Shortcuts *Shortcuts::create(QQmlEngine *, QJSEngine *)
{
    // Every engine that asks gets this same object. CppOwnership keeps the JavaScript engine from
    // trying to delete a static.
    static Shortcuts instance;
    QJSEngine::setObjectOwnership(&instance, QJSEngine::CppOwnership);
    return &instance;
}
