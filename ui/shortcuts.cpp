#include "shortcuts.h"

#include <QJSEngine>
#include <QVariantMap>

#include <type_traits>

const QList<ShortcutEntry> &Shortcuts::table()
{
    // Keys are spelled out next to the standard ones: the platform's standard bindings
    // differ between desktops (some have no Redo on Ctrl+Y, none has Download on Ctrl+S).
    static const QList<ShortcutEntry> entries = {
        {"undo", tr("Drawing"), tr("Undo"), QKeySequence::Undo, {"Ctrl+Z"}},
        {"redo", tr("Drawing"), tr("Redo"), QKeySequence::Redo, {"Ctrl+Shift+Z", "Ctrl+Y"}},
        {"paletteMove", tr("Drawing"), tr("Move between the tools, colours and widths"),
         QKeySequence::UnknownKey, {"Left", "Right"}, true},
        {"save", tr("Pictures"), tr("Download Image"), QKeySequence::Save, {"Ctrl+S"}},
        {"backToLive", tr("Pictures"), tr("Back to live"), QKeySequence::UnknownKey, {"Esc"}},
        {"keptMove", tr("Pictures"), tr("Newer or older kept picture"), QKeySequence::UnknownKey,
         {"Left", "Right"}, true},
        {"keptDelete", tr("Pictures"), tr("Delete the kept picture"), QKeySequence::UnknownKey,
         {"Del"}, true},
        {"focusNext", tr("Window"), tr("Next or previous control"), QKeySequence::UnknownKey,
         {"Tab", "Shift+Tab"}, true},
        {"activate", tr("Window"), tr("Press the focused control"), QKeySequence::UnknownKey,
         {"Space", "Return"}, true},
        {"help", tr("Window"), tr("Keyboard shortcuts"), QKeySequence::HelpContents, {"F1"}},
        {"fullScreen", tr("Window"), tr("Full screen"), QKeySequence::FullScreen, {"F11"}},
        {"quit", tr("Window"), tr("Quit"), QKeySequence::Quit, {"Ctrl+Q"}},
    };
    return entries;
}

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
    if (entry.standard != QKeySequence::UnknownKey)
        all = QKeySequence::keyBindings(entry.standard);
    for (const QString &key : entry.keys) {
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
    return all.isEmpty() ? QString() : all.first().toString(QKeySequence::NativeText);
}

QString Shortcuts::toolTip(const QString &action, const QString &id)
{
    const QString key = keyText(id);
    return key.isEmpty() ? action : QStringLiteral("%1 (%2)").arg(action, key);
}

QVariantList Shortcuts::rows()
{
    QVariantList rows;
    for (const ShortcutEntry &entry : table()) {
        QStringList keys;
        for (const QKeySequence &sequence : bindings(entry))
            keys.append(sequence.toString(QKeySequence::NativeText));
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
    static Shortcuts instance;
    QJSEngine::setObjectOwnership(&instance, QJSEngine::CppOwnership);
    return &instance;
}
