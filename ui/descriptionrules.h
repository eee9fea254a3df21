#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

// Whether a description is long enough to be worth marking as fine. Only the warning mark and
// the field's outline follow it; requests are sent with any description.
class DescriptionRules : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    // Valid when it is not empty, is not empty after trimming space separators (Unicode
    // category Zs) and tabs from both ends, and has more than 2 user-perceived characters
    // (grapheme clusters) in the untrimmed text. Line breaks are neither trimmed nor ignored:
    // "ab\n" is valid (3 characters), "\n" is not (1 character).
    Q_INVOKABLE static bool isValid(const QString &description);

    // Trims space separators and tabs, never line breaks.
    static QString trimmed(const QString &text);
    // User-perceived characters: "e" plus a combining accent, a flag or a family emoji is one.
    static qsizetype characterCount(const QString &text);

    static DescriptionRules *create(QQmlEngine *, QJSEngine *);

private:
    // Only create() makes one: static functions are all there is.
    DescriptionRules() = default;
};
