#pragma once

#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

// One keyboard shortcut of the application: what the F1 sheet lists, what a Shortcut item
// binds and what a button's tooltip names.
struct ShortcutEntry
{
    QString id;     // what QML asks for: "undo"
    QString group;  // the sheet's heading it is listed under
    QString action; // what it does, as the sheet and tooltips say it
    // The platform's standard binding, when it has one; listed first.
    QKeySequence::StandardKey standard = QKeySequence::UnknownKey;
    // Bound as well, in this order, for desktops whose standard binding differs.
    QStringList keys;
    // Handled by the control that has the focus (arrows in a list, say): listed on the sheet,
    // never bound application-wide.
    bool whileFocused = false;
    // For what is no key sequence ("Space+drag"): what the sheet lists instead.
    QString gesture = QString();
};

// Every keyboard shortcut, in one table. Add a row in shortcuts.cpp for a new action and
// bind it in QML with `sequences: Shortcuts.sequences("id")`; the sheet lists it by itself.
class Shortcuts : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // The sheet's rows, in table order: maps with "group", "action" and "keys" (native text,
    // alternatives joined by ", ").
    Q_PROPERTY(QVariantList rows READ rows CONSTANT)

public:
    static const QList<ShortcutEntry> &table();
    static const ShortcutEntry *find(const QString &id);
    // The bindings of an entry, the standard one first, without repeats.
    static QList<QKeySequence> bindings(const ShortcutEntry &entry);

    // Portable text of each binding, for a Shortcut's sequences; empty for an unknown id.
    Q_INVOKABLE static QVariantList sequences(const QString &id);
    // The first binding as the platform writes it ("Ctrl+Z"); empty for none.
    Q_INVOKABLE static QString keyText(const QString &id);
    // "Undo (Ctrl+Z)", or `action` alone when the id has no binding.
    Q_INVOKABLE static QString toolTip(const QString &action, const QString &id);
    static QVariantList rows();

    static Shortcuts *create(QQmlEngine *, QJSEngine *);

private:
    // Only create() makes one: static functions are all there is.
    Shortcuts() = default;
};
