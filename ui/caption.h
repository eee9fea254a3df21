#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

// Texts of the result view's caption.
class Caption : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    // The balance in fixed notation with exactly two digits after a full stop, rounded as
    // printf's "%.2f" rounds (0.456 gives "0.46", 1.0 gives "1.00"), whatever the locale.
    Q_INVOKABLE static QString balanceText(double strength);

    static Caption *create(QQmlEngine *, QJSEngine *);

private:
    // Only create() makes one: static functions are all there is.
    Caption() = default;
};
