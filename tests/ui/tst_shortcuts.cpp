/*
 * Checks the shortcut table that every key is bound from. Every entry must have a key or a
 * gesture. No key may belong to two entries, except entries marked whileFocused. Tool tips and key
 * labels must come out of the same table.
 */
#include "shortcuts.h"

#include <QHash>
#include <QTest>

// The one table every shortcut is bound from and the F1 sheet lists.
class TestShortcuts : public QObject
{
    Q_OBJECT

private slots:
    void eachKeyRunsOneAction();
    void tooltipsNameTheKey();
};

void TestShortcuts::eachKeyRunsOneAction()
{
    // Two actions on one key make Qt call the key ambiguous and run neither.
    QHash<QKeySequence, QString> owner;
    // Entries marked whileFocused still need a key or a gesture, but they skip the clash check and
    // are never recorded in owner, so they may share a key with any other entry.
    for (const ShortcutEntry &entry : Shortcuts::table()) {
        const QList<QKeySequence> keys = Shortcuts::bindings(entry);
        QVERIFY2(!keys.isEmpty() || !entry.gesture.isEmpty(), qPrintable(entry.id));
        if (entry.whileFocused)
            continue;
        for (const QKeySequence &key : keys) {
            QVERIFY2(!owner.contains(key), qPrintable(QStringLiteral("%1 is bound to %2 and %3")
                                                          .arg(key.toString(), owner.value(key),
                                                               entry.id)));
            owner.insert(key, entry.id);
        }
    }
    // An unknown id gives an empty list rather than failing.
    QCOMPARE(Shortcuts::sequences(QStringLiteral("no such action")), QVariantList{});
}

void TestShortcuts::tooltipsNameTheKey()
{
    // The expected key is Qt's standard Undo sequence in native text, so the check holds for each
    // platform's own binding.
    QCOMPARE(Shortcuts::toolTip(QStringLiteral("Undo"), QStringLiteral("undo")),
             QStringLiteral("Undo (%1)")
                 .arg(QKeySequence(QKeySequence::Undo).toString(QKeySequence::NativeText)));
    // An empty id leaves the label bare, with no brackets.
    QCOMPARE(Shortcuts::toolTip(QStringLiteral("Clear"), QString()), QStringLiteral("Clear"));
    QCOMPARE(Shortcuts::keyText(QStringLiteral("eraser")), QStringLiteral("E"));
}

QTEST_MAIN(TestShortcuts)
#include "tst_shortcuts.moc"
