#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QTimer>
#include <QWindow>
#include <QtQml/qqmlregistration.h>

#include <optional>

// Where the main window opens and how it comes back. The first launch sizes the window from
// the available area of the screen it opens on (a portrait screen gets a portrait window);
// later launches reopen it with the size, position and maximised state it was closed with,
// kept in the settings store ("window" group) and clamped to that screen's current area.
// Also full screen on and off (F11), back to the state it came from.
//
// Declared inside the window it places; the application calls restoreAndShow() once the
// window is loaded. Saves on the window's close event and whenever save() is called.
// GUI thread.
class WindowPlacement : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QWindow *window READ window WRITE setWindow NOTIFY windowChanged)

public:
    struct Placement
    {
        QRect geometry; // the normal (not maximised, not full screen) geometry, frame excluded
        bool maximized = false;
        friend bool operator==(const Placement &, const Placement &) = default;
    };

    explicit WindowPlacement(QObject *parent = nullptr);
    ~WindowPlacement() override;

    QWindow *window() const { return m_window; }
    void setWindow(QWindow *window);

    // A first window inside `available`, centred, of the arrangement the area's shape calls
    // for: at most as wide as tall on a portrait (or square) area, wider than tall otherwise.
    static QRect firstGeometry(const QRect &available, const QSize &minimum);
    // `geometry` moved (and shrunk if need be) so that it lies inside `available`; never
    // below `minimum`.
    static QRect clamped(const QRect &geometry, const QRect &available, const QSize &minimum);

    // The placement kept in the settings store, if one was saved and reads back whole.
    static std::optional<Placement> stored();
    static bool store(const Placement &placement);

    // The placement the window would be saved with now.
    Placement current() const;
    // A new geometry waits to be taken as the normal one.
    bool isSettling() const { return m_settle.isActive(); }

    // Sizes and places the window from the stored placement (clamped to the screen it lands
    // on) or, without one, from its screen's available area; then shows it, maximised if it
    // was closed maximised.
    void restoreAndShow();
    Q_INVOKABLE void toggleFullScreen();
    Q_INVOKABLE void save();

signals:
    void windowChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void geometryChanged();
    void stateChanged(Qt::WindowState state);
    void recordNow();

    QPointer<QWindow> m_window;
    QRect m_normal;
    // A new geometry is taken as the normal one only once it has held for a moment in the
    // normal state: some window managers report the maximised size before the maximised
    // state.
    QTimer m_settle;
    bool m_maximizedBeforeFullScreen = false;
};
