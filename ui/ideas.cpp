/*
 * Supplies a fixed list of short picture descriptions and draws one of them at random. The list is
 * a function-local static that is built on the first call and then only read. The member pick()
 * uses the generator given at construction, or the process-wide one when none was given. It then
 * hands off to the static overload, which indexes the list with a uniform bound. The QML singleton
 * is one static instance with no generator, so the screen always draws from the global source.
 */
#include "ideas.h"

#include <QJSEngine>
#include <QRandomGenerator>

#include <type_traits>

Ideas::Ideas(QRandomGenerator *generator, QObject *parent) : QObject(parent), m_generator(generator)
{}

// Returns a reference to the one list, so every caller sees the same 58 entries in the same order.
const QStringList &Ideas::all()
{
    // A function-local static is initialised exactly once, even when the first calls race on
    // several threads.
    static const QStringList ideas = {
        QStringLiteral("Cat on a couch"),
        QStringLiteral("Sunset lake with boat"),
        QStringLiteral("Wildflowers on wooden table"),
        QStringLiteral("Bicycle against mural wall"),
        QStringLiteral("Snowman with top hat"),
        QStringLiteral("Rainy day coffee shop"),
        QStringLiteral("Penguins on ice"),
        QStringLiteral("Barn in autumn"),
        QStringLiteral("Twilight lighthouse stars"),
        QStringLiteral("Robot playing chess"),
        QStringLiteral("European street market"),
        QStringLiteral("Cloud floating castle"),
        QStringLiteral("Zen garden bridge"),
        QStringLiteral("Coral reef underwater"),
        QStringLiteral("Astronaut in space"),
        QStringLiteral("Knight on horseback"),
        QStringLiteral("Hot air balloon festival"),
        QStringLiteral("Antique bookstore interior"),
        QStringLiteral("Neon cityscape at night"),
        QStringLiteral("Desert camel caravan"),
        QStringLiteral("Owl in moonlit night"),
        QStringLiteral("Mountain peak sunrise"),
        QStringLiteral("Vintage car downtown"),
        QStringLiteral("Garden gnome statue"),
        QStringLiteral("Beach volleyball sunset"),
        QStringLiteral("City rooftop garden"),
        QStringLiteral("Forest waterfall mist"),
        QStringLiteral("Guitar by campfire"),
        QStringLiteral("Picnic in park"),
        QStringLiteral("Street magician performing"),
        QStringLiteral("Squirrel eating nut"),
        QStringLiteral("Ice cream truck"),
        QStringLiteral("Rainbow over mountains"),
        QStringLiteral("Bookshop reading corner"),
        QStringLiteral("Graffiti urban alley"),
        QStringLiteral("Butterfly on flower"),
        QStringLiteral("Seaside lighthouse storm"),
        QStringLiteral("Bakery window display"),
        QStringLiteral("Skateboarder in skatepark"),
        QStringLiteral("Artist painting canvas"),
        QStringLiteral("Jazz band street"),
        QStringLiteral("Vintage train station"),
        QStringLiteral("Sunflower field sunset"),
        QStringLiteral("Camping under stars"),
        QStringLiteral("Old library books"),
        QStringLiteral("Fishing on pier"),
        QStringLiteral("Farmer's market fruits"),
        QStringLiteral("Surfer catching wave"),
        QStringLiteral("Fireflies at night"),
        QStringLiteral("Hot springs snow"),
        QStringLiteral("Kite flying beach"),
        QStringLiteral("Opera house evening"),
        QStringLiteral("Tea garden ceremony"),
        QStringLiteral("Fireworks city skyline"),
        QStringLiteral("Windmill at dawn"),
        QStringLiteral("Jungle bridge river"),
        QStringLiteral("Tropical beach hammock"),
        QStringLiteral("Balloon over canyon"),
    };
    return ideas;
}

QString Ideas::pick() const
{
    // A null m_generator falls back to the global generator; both branches give a reference, which
    // the static overload takes.
    return pick(m_generator ? *m_generator : *QRandomGenerator::global());
}

QString Ideas::pick(QRandomGenerator &generator)
{
    const QStringList &ideas = all();
    // bounded(n) returns a value from 0 to n-1, here 0 to 57, so at() always stays in range; the
    // casts bridge bounded's quint32 and at's qsizetype.
    return ideas.at(qsizetype(generator.bounded(quint32(ideas.size()))));
}

// Qt 6.4 prefers a default constructor over create() for QML singletons.
static_assert(!std::is_default_constructible_v<Ideas>);

// Ignores both engines: every engine that asks gets the same function-local instance, built with a
// null generator.
Ideas *Ideas::create(QQmlEngine *, QJSEngine *)
{
    static Ideas instance(nullptr);
    // Without CppOwnership the QML engine could try to delete this static object when it lets the
    // singleton go.
    QJSEngine::setObjectOwnership(&instance, QJSEngine::CppOwnership);
    return &instance;
}
