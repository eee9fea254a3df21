#include "caption.h"

#include <QJSEngine>

#include <charconv>
#include <type_traits>

QString Caption::balanceText(double strength)
{
    // std::to_chars formats as printf does in the C locale (exact ties round to even: 0.125
    // gives "0.12"), whatever the process's locale.
    // The largest double takes 309 digits before the point.
    char buffer[320];
    const std::to_chars_result result =
        std::to_chars(buffer, buffer + sizeof buffer, strength, std::chars_format::fixed, 2);
    if (result.ec != std::errc())
        return QString();
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

// Qt 6.4 prefers a default constructor over create() for QML singletons.
static_assert(!std::is_default_constructible_v<Caption>);

Caption *Caption::create(QQmlEngine *, QJSEngine *)
{
    static Caption instance;
    QJSEngine::setObjectOwnership(&instance, QJSEngine::CppOwnership);
    return &instance;
}
