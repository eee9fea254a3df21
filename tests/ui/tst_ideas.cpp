#include "ideas.h"

#include <QHash>
#include <QRandomGenerator>
#include <QSet>
#include <QTest>

class TestIdeas : public QObject
{
    Q_OBJECT

private slots:
    void listIsExact();
    void pickIsUniform();
    void picksAreIndependent();
    void instanceUsesInjectedGenerator();
    void pickFromSystemSourceIsAnIdea();
};

void TestIdeas::listIsExact()
{
    const QStringList expected = {
        "Cat on a couch",
        "Sunset lake with boat",
        "Wildflowers on wooden table",
        "Bicycle against mural wall",
        "Snowman with top hat",
        "Rainy day coffee shop",
        "Penguins on ice",
        "Barn in autumn",
        "Twilight lighthouse stars",
        "Robot playing chess",
        "European street market",
        "Cloud floating castle",
        "Zen garden bridge",
        "Coral reef underwater",
        "Astronaut in space",
        "Knight on horseback",
        "Hot air balloon festival",
        "Antique bookstore interior",
        "Neon cityscape at night",
        "Desert camel caravan",
        "Owl in moonlit night",
        "Mountain peak sunrise",
        "Vintage car downtown",
        "Garden gnome statue",
        "Beach volleyball sunset",
        "City rooftop garden",
        "Forest waterfall mist",
        "Guitar by campfire",
        "Picnic in park",
        "Street magician performing",
        "Squirrel eating nut",
        "Ice cream truck",
        "Rainbow over mountains",
        "Bookshop reading corner",
        "Graffiti urban alley",
        "Butterfly on flower",
        "Seaside lighthouse storm",
        "Bakery window display",
        "Skateboarder in skatepark",
        "Artist painting canvas",
        "Jazz band street",
        "Vintage train station",
        "Sunflower field sunset",
        "Camping under stars",
        "Old library books",
        "Fishing on pier",
        "Farmer's market fruits",
        "Surfer catching wave",
        "Fireflies at night",
        "Hot springs snow",
        "Kite flying beach",
        "Opera house evening",
        "Tea garden ceremony",
        "Fireworks city skyline",
        "Windmill at dawn",
        "Jungle bridge river",
        "Tropical beach hammock",
        "Balloon over canyon",
    };
    QCOMPARE(expected.size(), 58);
    QCOMPARE(Ideas::all(), expected);
    // Built once: the same list object every time.
    QCOMPARE(&Ideas::all(), &Ideas::all());
}

void TestIdeas::pickIsUniform()
{
    // Fixed seed: the statistic is the same on every run, so the test cannot flake. A bias of
    // a few percent on any one idea, or a never-picked idea, pushes it far past the bound.
    QRandomGenerator generator(20240531);
    const qsizetype n = Ideas::all().size();
    const int perIdea = 1000;
    QHash<QString, int> counts;
    for (int i = 0; i < n * perIdea; ++i)
        ++counts[Ideas::pick(generator)];

    QCOMPARE(counts.size(), n);
    double chiSquare = 0;
    for (const QString &idea : Ideas::all()) {
        const double d = counts.value(idea) - perIdea;
        chiSquare += d * d / perIdea;
    }
    // 57 degrees of freedom: mean 57, and 120 is beyond the 99.9999th percentile.
    QVERIFY2(chiSquare < 120, qPrintable(QStringLiteral("chi-square %1").arg(chiSquare)));
}

void TestIdeas::picksAreIndependent()
{
    // The same idea may come twice in a row, as often as chance says (1 in 58); a picker that
    // avoids repeats or sticks to the last pick is off by far more than this margin.
    QRandomGenerator generator(7);
    const int draws = 58'000;
    int repeats = 0;
    QString previous = Ideas::pick(generator);
    for (int i = 1; i < draws; ++i) {
        const QString idea = Ideas::pick(generator);
        repeats += idea == previous;
        previous = idea;
    }
    QVERIFY2(repeats > 800 && repeats < 1200, qPrintable(QString::number(repeats)));
}

void TestIdeas::instanceUsesInjectedGenerator()
{
    QRandomGenerator a(99);
    QRandomGenerator b(99);
    Ideas ideas(&a);
    for (int i = 0; i < 20; ++i)
        QCOMPARE(ideas.pick(), Ideas::pick(b));
}

void TestIdeas::pickFromSystemSourceIsAnIdea()
{
    const Ideas ideas(nullptr);
    const QSet<QString> all(Ideas::all().cbegin(), Ideas::all().cend());
    for (int i = 0; i < 100; ++i)
        QVERIFY(all.contains(ideas.pick()));
}

QTEST_GUILESS_MAIN(TestIdeas)
#include "tst_ideas.moc"
