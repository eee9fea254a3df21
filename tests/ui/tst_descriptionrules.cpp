/*
 * Checks DescriptionRules with table rows. isValid needs at least three user-perceived characters,
 * counted in the untrimmed text, and something left once trimmed. trimmed strips only tabs and
 * Unicode space separators from both ends. Each slot pairs a _data function that adds named rows
 * with a body that fetches one row and compares, and QtTest runs the body once per row.
 */
#include "descriptionrules.h"

#include <QTest>

class TestDescriptionRules : public QObject
{
    Q_OBJECT

private slots:
    void isValid_data();
    void isValid();
    void trimsOnlySpaceSeparatorsAndTab_data();
    void trimsOnlySpaceSeparatorsAndTab();
};

void TestDescriptionRules::isValid_data()
{
    QTest::addColumn<QString>("description");
    QTest::addColumn<bool>("valid");

    // The empty string has no characters, and two spaces fail twice: they are too few and nothing
    // is left once trimmed.
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("two spaces") << QStringLiteral("  ") << false;
    // The length boundary sits at three: "ab" is refused and "abc" is accepted.
    QTest::newRow("ab") << QStringLiteral("ab") << false;
    QTest::newRow("abc") << QStringLiteral("abc") << true;
    // Counted untrimmed: four characters, two of them letters.
    QTest::newRow("space ab space") << QStringLiteral(" ab ") << true;
    QTest::newRow("default") << QStringLiteral("Moon on a sea") << true;

    // Each emoji is two UTF-16 units but one character.
    QTest::newRow("three emoji") << QStringLiteral("\U0001F600\U0001F3A8\U0001F319") << true;
    QTest::newRow("two emoji") << QStringLiteral("\U0001F600\U0001F3A8") << false;
    // Each flag is two regional-indicator code points, four UTF-16 units, yet shows as one
    // character, so eight units still count as two.
    QTest::newRow("two flags") << QStringLiteral("\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA")
                               << false;
    // The zero-width joiners fuse three people into one character, so with "a" the total is two
    // and with "ab" it is three.
    QTest::newRow("family emoji and a letter")
        << QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467a") << false;
    QTest::newRow("family emoji and two letters")
        << QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467ab") << true;
    // Each e followed by a combining acute accent is a single character, so two of them are too
    // few and three are enough.
    QTest::newRow("combining accents") << QStringLiteral("e\u0301e\u0301") << false;
    QTest::newRow("three accented") << QStringLiteral("e\u0301e\u0301e\u0301") << true;

    // Tabs and every space separator are trimmed; the untrimmed text still counts.
    QTest::newRow("three tabs") << QStringLiteral("\t\t\t") << false;
    // These three are all space separators, so trimming removes everything although the untrimmed
    // text has three characters.
    QTest::newRow("no-break, em and ideographic spaces")
        << QStringLiteral("\u00A0\u2003\u3000") << false;
    QTest::newRow("tab ab") << QStringLiteral("\tab") << true;

    // Line breaks are not whitespace here: they survive trimming and count as characters.
    QTest::newRow("line break") << QStringLiteral("\n") << false;
    QTest::newRow("ab line break") << QStringLiteral("ab\n") << true;
    QTest::newRow("three line breaks") << QStringLiteral("\n\n\n") << true;
    // Trimming leaves the line break, so the text is not blank, and the untrimmed count is three.
    QTest::newRow("space line break space") << QStringLiteral(" \n ") << true;
    // CR LF is one character.
    QTest::newRow("a CR LF") << QStringLiteral("a\r\n") << false;
}

void TestDescriptionRules::isValid()
{
    QFETCH(QString, description);
    QFETCH(bool, valid);
    QCOMPARE(DescriptionRules::isValid(description), valid);
}

void TestDescriptionRules::trimsOnlySpaceSeparatorsAndTab_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("trimmed");

    QTest::newRow("spaces") << QStringLiteral("  cat  ") << QStringLiteral("cat");
    QTest::newRow("tabs and no-break spaces")
        << QStringLiteral("\t\u00A0cat\u202F\t") << QStringLiteral("cat");
    QTest::newRow("inner spaces kept") << QStringLiteral(" a b ") << QStringLiteral("a b");
    // The carriage return and the line feed both survive at the edges, because only the spaces
    // around them are stripped.
    QTest::newRow("line breaks kept") << QStringLiteral(" \ncat\r ") << QStringLiteral("\ncat\r");
    // Vertical tab and form feed are whitespace to many tests, but they are not space separators,
    // so they stay.
    QTest::newRow("vertical tab and form feed kept")
        << QStringLiteral("\v\fcat") << QStringLiteral("\v\fcat");
    // U+2028 belongs to the line separator category, not the space separator category, so it is
    // kept like a line break.
    QTest::newRow("line separator kept")
        << QStringLiteral("\u2028cat") << QStringLiteral("\u2028cat");
}

void TestDescriptionRules::trimsOnlySpaceSeparatorsAndTab()
{
    QFETCH(QString, text);
    QFETCH(QString, trimmed);
    QCOMPARE(DescriptionRules::trimmed(text), trimmed);
}

QTEST_GUILESS_MAIN(TestDescriptionRules)
#include "tst_descriptionrules.moc"
