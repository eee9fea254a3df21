#include "caption.h"

#include <QLocale>
#include <QTest>

#include <clocale>

class TestCaption : public QObject
{
    Q_OBJECT

private slots:
    void balanceText_data();
    void balanceText();
    void balanceTextIgnoresLocale_data() { balanceText_data(); }
    void balanceTextIgnoresLocale();
};

void TestCaption::balanceText_data()
{
    QTest::addColumn<double>("strength");
    QTest::addColumn<QString>("text");

    QTest::newRow("default") << 0.73 << "0.73";
    QTest::newRow("one") << 1.0 << "1.00";
    QTest::newRow("zero") << 0.0 << "0.00";
    QTest::newRow("rounds up") << 0.456 << "0.46";
    QTest::newRow("rounds down") << 0.454 << "0.45";
    // 0.125 is exact in binary: a true tie rounds to even, as printf does (Qt's own
    // formatting rounds it up).
    QTest::newRow("exact half") << 0.125 << "0.12";
    // 0.005 is slightly above its decimal value in binary, so it rounds up.
    QTest::newRow("just above half") << 0.005 << "0.01";
    QTest::newRow("near one") << 0.999 << "1.00";
    QTest::newRow("tiny") << 1e-9 << "0.00";
}

void TestCaption::balanceText()
{
    QFETCH(double, strength);
    QFETCH(QString, text);
    QCOMPARE(Caption::balanceText(strength), text);
}

void TestCaption::balanceTextIgnoresLocale()
{
    QFETCH(double, strength);
    QFETCH(QString, text);

    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // The C library's numeric locale too, where the system has a German one (a minimal
    // system has none, and then only Qt's locale is switched).
    const QByteArray previousC = std::setlocale(LC_NUMERIC, nullptr);
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");

    const QString result = Caption::balanceText(strength);

    std::setlocale(LC_NUMERIC, previousC.constData());
    QLocale::setDefault(previous);
    QCOMPARE(QLocale(QLocale::German).toString(0.5, 'f', 2), QStringLiteral("0,50"));
    QCOMPARE(result, text);
}

QTEST_GUILESS_MAIN(TestCaption)
#include "tst_caption.moc"
