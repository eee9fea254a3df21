#include "windowplacement.h"

#include "userdefaults.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

namespace {

const QString geometryKey = QStringLiteral("window/geometry");
const QString maximizedKey = QStringLiteral("window/maximized");

// A window of at most this share of the available width and height leaves room for the
// desktop's own panels and shows that it is a window.
constexpr double widthShare = 0.9;
constexpr double heightShare = 0.85;
// Longer side over shorter side of a first window: two squares and the controls around them.
constexpr double firstAspect = 1.5;

} // namespace

// Longer than the gap between a window manager's size and state reports, short enough that a
// quick close after a resize is still caught (save() also takes a pending one).
constexpr int settleMs = 250;

WindowPlacement::WindowPlacement(QObject *parent) : QObject(parent)
{
    m_settle.setSingleShot(true);
    m_settle.setInterval(settleMs);
    connect(&m_settle, &QTimer::timeout, this, &WindowPlacement::recordNow);
}

WindowPlacement::~WindowPlacement() = default;

void WindowPlacement::setWindow(QWindow *window)
{
    if (window == m_window)
        return;
    if (m_window) {
        m_window->removeEventFilter(this);
        disconnect(m_window, nullptr, this, nullptr);
    }
    m_window = window;
    if (window) {
        window->installEventFilter(this);
        connect(window, &QWindow::xChanged, this, &WindowPlacement::geometryChanged);
        connect(window, &QWindow::yChanged, this, &WindowPlacement::geometryChanged);
        connect(window, &QWindow::widthChanged, this, &WindowPlacement::geometryChanged);
        connect(window, &QWindow::heightChanged, this, &WindowPlacement::geometryChanged);
        connect(window, &QWindow::windowStateChanged, this, &WindowPlacement::stateChanged);
        m_normal = QRect();
        recordNow();
    }
    emit windowChanged();
}

QRect WindowPlacement::firstGeometry(const QRect &available, const QSize &minimum)
{
    int width = 0;
    int height = 0;
    if (available.width() > available.height()) {
        height = int(available.height() * heightShare);
        width = std::min(int(available.width() * widthShare), int(height * firstAspect));
    } else {
        width = int(available.width() * widthShare);
        height = std::min(int(available.height() * widthShare), int(width * firstAspect));
        width = std::min(width, height); // a square area still gets the portrait arrangement
    }
    width = std::max(minimum.width(), std::min(width, available.width()));
    height = std::max(minimum.height(), std::min(height, available.height()));
    QRect rect(0, 0, width, height);
    rect.moveCenter(available.center());
    return clamped(rect, available, minimum);
}

QRect WindowPlacement::clamped(const QRect &geometry, const QRect &available, const QSize &minimum)
{
    const int width = std::max(minimum.width(), std::min(geometry.width(), available.width()));
    const int height = std::max(minimum.height(), std::min(geometry.height(), available.height()));
    // A window larger than the area (its minimum does not fit) keeps its top left corner on
    // the area, where its title bar and first controls stay reachable.
    const int x = std::max(available.left(),
                           std::min(geometry.x(), available.left() + available.width() - width));
    const int y = std::max(available.top(),
                           std::min(geometry.y(), available.top() + available.height() - height));
    return {x, y, width, height};
}

std::optional<WindowPlacement::Placement> WindowPlacement::stored()
{
    const std::optional<QVariant> geometry = UserDefaults::value(geometryKey);
    if (!geometry || geometry->typeId() != QMetaType::QRect)
        return std::nullopt;
    const QRect rect = geometry->toRect();
    if (rect.width() <= 0 || rect.height() <= 0)
        return std::nullopt;
    return Placement{rect, UserDefaults::boolValue(maximizedKey).value_or(false)};
}

bool WindowPlacement::store(const Placement &placement)
{
    return UserDefaults::setValue(geometryKey, placement.geometry) &&
           UserDefaults::setValue(maximizedKey, placement.maximized);
}

WindowPlacement::Placement WindowPlacement::current() const
{
    if (!m_window)
        return {};
    const Qt::WindowStates states = m_window->windowStates();
    const bool maximized = states.testFlag(Qt::WindowFullScreen)
                               ? m_maximizedBeforeFullScreen
                               : states.testFlag(Qt::WindowMaximized);
    return {m_normal.isValid() ? m_normal : m_window->geometry(), maximized};
}

void WindowPlacement::restoreAndShow()
{
    if (!m_window)
        return;
    const QSize minimum = m_window->minimumSize();
    const std::optional<Placement> saved = stored();
    QScreen *screen = nullptr;
    if (saved)
        screen = QGuiApplication::screenAt(saved->geometry.center());
    if (!screen)
        screen = m_window->screen() ? m_window->screen() : QGuiApplication::primaryScreen();
    if (!screen) {
        m_window->show();
        return;
    }
    if (screen != m_window->screen())
        m_window->setScreen(screen);
    const QRect available = screen->availableGeometry();
    m_window->setGeometry(saved ? clamped(saved->geometry, available, minimum)
                                : firstGeometry(available, minimum));
    recordNow();
    if (saved && saved->maximized)
        m_window->showMaximized();
    else
        m_window->show();
}

void WindowPlacement::toggleFullScreen()
{
    if (!m_window)
        return;
    if (m_window->windowStates().testFlag(Qt::WindowFullScreen)) {
        if (m_maximizedBeforeFullScreen)
            m_window->showMaximized();
        else
            m_window->showNormal();
        return;
    }
    m_maximizedBeforeFullScreen = m_window->windowStates().testFlag(Qt::WindowMaximized);
    m_window->showFullScreen();
}

void WindowPlacement::save()
{
    if (!m_window)
        return;
    if (m_settle.isActive())
        recordNow();
    store(current());
}

bool WindowPlacement::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Close)
        save();
    return QObject::eventFilter(watched, event);
}

void WindowPlacement::geometryChanged()
{
    if (m_window && m_window->windowStates() == Qt::WindowNoState)
        m_settle.start();
}

void WindowPlacement::stateChanged(Qt::WindowState state)
{
    if (state == Qt::WindowNoState)
        m_settle.start();
    else
        m_settle.stop(); // the size it just reported belongs to the new state
}

void WindowPlacement::recordNow()
{
    m_settle.stop();
    if (!m_window || m_window->windowStates() != Qt::WindowNoState)
        return;
    const QRect geometry = m_window->geometry();
    if (!geometry.isEmpty())
        m_normal = geometry;
}
