#include "transport.h"

#include <QtTest>

class TestTransport : public QObject
{
    Q_OBJECT

private slots:
    void loopbackHost_data();
    void loopbackHost();
    void transportProblem_data();
    void transportProblem();
};

void TestTransport::loopbackHost_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("loopback");

    QTest::newRow("localhost") << "localhost" << true;
    QTest::newRow("localhost upper case") << "LocalHost" << true;
    QTest::newRow("127.0.0.1") << "127.0.0.1" << true;
    QTest::newRow("end of 127/8") << "127.255.255.254" << true;
    QTest::newRow("short IPv4") << "127.1" << true;
    QTest::newRow("hex IPv4") << "0x7f.1" << true;
    QTest::newRow("IPv4 as one number") << "2130706433" << true;
    QTest::newRow("::1") << "::1" << true;
    QTest::newRow("[::1]") << "[::1]" << true;
    QTest::newRow("::1 in full") << "0:0:0:0:0:0:0:1" << true;
    QTest::newRow("IPv4-mapped loopback") << "::ffff:127.0.0.1" << true;
    QTest::newRow("IPv4-mapped loopback in hex") << "[::ffff:7f00:1]" << true;

    QTest::newRow("empty") << "" << false;
    QTest::newRow("128.0.0.1") << "128.0.0.1" << false;
    QTest::newRow("octal 017 is 15") << "017.0.0.1" << false;
    QTest::newRow("private address") << "10.0.0.1" << false;
    QTest::newRow("name starting with 127") << "127.example.com" << false;
    QTest::newRow("out-of-range octet") << "127.256.0.1" << false;
    QTest::newRow("trailing dot") << "127.0.0.1." << false;
    QTest::newRow("sub-domain of localhost") << "gateway.localhost" << false;
    QTest::newRow("localhost as a prefix") << "localhost.example.com" << false;
    QTest::newRow("::") << "::" << false;
    QTest::newRow("IPv4-mapped private") << "::ffff:10.0.0.1" << false;
    QTest::newRow("link-local IPv6") << "fe80::1" << false;
    QTest::newRow("public name") << "example.com" << false;
}

void TestTransport::loopbackHost()
{
    QFETCH(QString, host);
    QFETCH(bool, loopback);
    QCOMPARE(isLoopbackHost(host), loopback);
}

void TestTransport::transportProblem_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("allowed");

    QTest::newRow("https anywhere") << "https://rest.example.com/base" << true;
    QTest::newRow("wss anywhere") << "wss://gateway.example.com/ws" << true;
    QTest::newRow("scheme in capitals") << "HTTPS://rest.example.com" << true;
    QTest::newRow("http to 127.0.0.1") << "http://127.0.0.1:8765" << true;
    QTest::newRow("ws to [::1]") << "ws://[::1]:8765/ws" << true;
    QTest::newRow("http to localhost") << "http://localhost/" << true;

    QTest::newRow("http off loopback") << "http://rest.example.com" << false;
    QTest::newRow("ws off loopback") << "ws://10.0.0.1/ws" << false;
    QTest::newRow("loopback-looking user info") << "http://127.0.0.1@example.com/" << false;
    QTest::newRow("ftp") << "ftp://127.0.0.1/" << false;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("no host") << "https:///path" << false;
    QTest::newRow("not a URL") << "http://exa mple.com" << false;
}

void TestTransport::transportProblem()
{
    QFETCH(QString, url);
    QFETCH(bool, allowed);
    const std::optional<QString> problem = ::transportProblem(QUrl(url, QUrl::StrictMode));
    QCOMPARE(!problem.has_value(), allowed);
    if (problem)
        QVERIFY2(!problem->isEmpty() && !problem->contains(u'\n'), qPrintable(*problem));
}

QTEST_GUILESS_MAIN(TestTransport)
#include "tst_transport.moc"
