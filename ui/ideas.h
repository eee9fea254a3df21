#pragma once

#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;
class QRandomGenerator;

// The ready-made descriptions behind "Get idea".
class Ideas : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    // Picks from `generator`, or from the system's random source when it is null. The
    // generator is borrowed and must outlive this object.
    // No default for `generator`: Qt 6.4 would build the QML singleton with a default
    // constructor instead of asking create().
    explicit Ideas(QRandomGenerator *generator, QObject *parent = nullptr);

    // The 58 ideas, built on first use and never changed.
    static const QStringList &all();

    // One idea, each with the same probability; consecutive picks are independent.
    Q_INVOKABLE QString pick() const;
    static QString pick(QRandomGenerator &generator);

    static Ideas *create(QQmlEngine *, QJSEngine *);

private:
    QRandomGenerator *m_generator;
};
