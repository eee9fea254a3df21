#include "descriptionrules.h"

#include <QJSEngine>
#include <QTextBoundaryFinder>

#include <type_traits>

namespace {

bool isTrimmable(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

} // namespace

bool DescriptionRules::isValid(const QString &description)
{
    if (description.isEmpty())
        return false;
    if (trimmed(description).isEmpty())
        return false;
    return characterCount(description) > 2;
}

QString DescriptionRules::trimmed(const QString &text)
{
    // All space separators and the tab are in the Basic Multilingual Plane, so UTF-16 units
    // can be looked at one by one.
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimmable(text.at(begin)))
        ++begin;
    while (end > begin && isTrimmable(text.at(end - 1)))
        --end;
    return text.sliced(begin, end - begin);
}

qsizetype DescriptionRules::characterCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

// Qt 6.4 prefers a default constructor over create() for QML singletons.
static_assert(!std::is_default_constructible_v<DescriptionRules>);

DescriptionRules *DescriptionRules::create(QQmlEngine *, QJSEngine *)
{
    static DescriptionRules instance;
    QJSEngine::setObjectOwnership(&instance, QJSEngine::CppOwnership);
    return &instance;
}
