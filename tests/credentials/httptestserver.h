#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QTcpServer>
#include <QUrl>
#include <QUrlQuery>
#include <functional>

class QTcpSocket;

struct HttpRequest
{
    QByteArray method;
    QByteArray path; // percent-encoded, without the query
    QUrlQuery query;
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
};

struct HttpResponse
{
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    QByteArray location;
    bool neverAnswer = false; // keeps the connection open without a byte of answer
};

// A minimal HTTP/1.1 server on 127.0.0.1 for one request per connection. Lives on the thread
// that creates it (the test's main thread); the client under test talks to it from its own.
class HttpTestServer : public QObject
{
    Q_OBJECT
public:
    using Responder = std::function<HttpResponse(const HttpRequest &)>;

    explicit HttpTestServer(QObject *parent = nullptr);

    bool listen();
    QUrl baseUrl() const;
    void setResponder(Responder responder) { m_responder = std::move(responder); }
    const QList<HttpRequest> &requests() const { return m_requests; }

private:
    void handleReadyRead(QTcpSocket *socket);

    QTcpServer m_server;
    Responder m_responder;
    QList<HttpRequest> m_requests;
    QMap<QTcpSocket *, QByteArray> m_buffers;
};
