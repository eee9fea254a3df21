#pragma once

#include "canvasview.h"
#include "quickitems.h"

#include <QQuickWindow>
#include <QTest>

// The application's window shown at the size the tests and benchmarks use, and its canvas once
// it is laid out; null when the window is not exposed or the canvas does not come.
inline CanvasView *putOnScreen(QQuickWindow *window, QSize size = QSize(1000, 640))
{
    window->resize(size);
    window->show();
    if (!QTest::qWaitForWindowExposed(window))
        return nullptr;
    CanvasView *canvas = nullptr;
    const bool laidOut = QTest::qWaitFor([&] {
        return (canvas = findItem<CanvasView>(window->contentItem())) && canvas->width() > 100;
    });
    return laidOut ? canvas : nullptr;
}
