#pragma once

#include <QQuickItem>
#include <QString>

// The first item of type T (with that object name, when one is given) in the visual tree
// under root, depth first.
template <typename T> T *findItem(QQuickItem *root, const QString &objectName = QString())
{
    if (auto *match = qobject_cast<T *>(root)) {
        if (objectName.isEmpty() || root->objectName() == objectName)
            return match;
    }
    for (QQuickItem *child : root->childItems()) {
        if (T *found = findItem<T>(child, objectName))
            return found;
    }
    return nullptr;
}
