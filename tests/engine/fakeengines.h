/*
 * Serves the HTTP and WebSocket APIs of two image engines on loopback sockets inside the test
 * process. HttpStandIn reads one request per connection and passes it, with a Respond callback
 * that writes the answer and closes the socket, to a handler the engine class sets. FakeComfyUi
 * checks each prompt graph, queues it in m_queue, runs the front entry after a timer and sends its
 * events to the WebSocket registered under the prompt's client_id. It keeps history and output
 * names that /history and /view serve later. FakeA1111 holds each img2img Respond in m_waiting and
 * calls it only when that generation finishes, one at a time. Both count runs so that a timer
 * belonging to a run an interrupt already ended does nothing.
 */
#pragma once

// Stand-ins for the image engines the local service can use, written from their public API
// documentation, on real sockets on 127.0.0.1:
//  - FakeComfyUi: POST /upload/image (multipart), POST /prompt (validated as ComfyUI does:
//    unknown node types, checkpoints not in the list, images never uploaded), the
//    /ws?clientId= events of each prompt, GET /history/{id}, GET /view, GET
//    /object_info/CheckpointLoaderSimple, POST /interrupt (the running prompt, or only the one
//    it names) and POST /queue {"delete": [...]}. Prompts run one at a time, as ComfyUI's
//    queue does.
//  - FakeA1111: POST /sdapi/v1/img2img, GET /sdapi/v1/sd-models, POST /sdapi/v1/interrupt
//    (the generation ends at once with its half-made picture) and POST /internal/progress for
//    a task named by force_task_id; one generation at a time behind a lock (a second request
//    waits), as those servers do.
// Both record what they receive and can be told to be slow, fail, lack a model or a node,
// answer something that is not a picture, or hang. Header-only, so the benchmarks can use
// them too; they need a QGuiApplication or a QCoreApplication with the PNG plugin.

#include <QBuffer>
#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>
#include <QWebSocket>
#include <QWebSocketServer>

#include <nlohmann/json.hpp>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>

namespace fake {

using nlohmann::json;

// A parsed request. Header values are trimmed, and body holds exactly Content-Length bytes.
struct HttpRequest
{
    QByteArray method;
    QString path;
    QUrlQuery query;
    QHash<QByteArray, QByteArray> headers; // lower-case names
    QByteArray body;
};

// Answers one request: status, body, content type. May be called later, or never.
using Respond = std::function<void(int status, const QByteArray &body, const QByteArray &type)>;

// Fills the picture, then draws a white ellipse in its middle half: 64x48 gives an ellipse at
// (16,12) of 32x24. The result is PNG-encoded in memory, which needs the PNG image plugin.
inline QByteArray pngPicture(int width, int height, QColor colour = QColor(40, 90, 160))
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    {
        QPainter painter(&image);
        painter.setPen(Qt::white);
        painter.drawEllipse(QRect(width / 4, height / 4, width / 2, height / 2));
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// A bare HTTP/1.1 server: one request per connection, every answer closes it. Requests whose
// head asks for a WebSocket upgrade go, unread, to upgrade().
class HttpStandIn : public QObject
{
public:
    // Must be set before the first ordinary request arrives; it is called once per request.
    std::function<void(const HttpRequest &, Respond)> handler;
    // Optional. When unset, an upgrade request gets no answer and its socket stays open.
    std::function<void(QTcpSocket *, const HttpRequest &)> upgrade;
    // Counts requests that were read in full and handed to handler; upgrades are not counted.
    int requests = 0;

    HttpStandIn()
    {
        // Port 0 lets the system pick a free port, which port() then reports.
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                // Parenting the socket to this object lets shutDown find it with findChildren and
                // frees it with the server.
                socket->setParent(this);
                QObject::connect(socket, &QTcpSocket::readyRead, this,
                                 [this, socket] { onReadable(socket); });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    quint16 port() const { return m_server.serverPort(); }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }

    // Stops listening and drops every connection: the engine goes away.
    void shutDown()
    {
        m_server.close();
        for (QTcpSocket *socket : findChildren<QTcpSocket *>())
            socket->abort();
    }

private:
    void onReadable(QTcpSocket *socket)
    {
        // Peeks rather than reads, so the bytes stay buffered until the whole request is there.
        // Each readyRead parses again from the start.
        const QByteArray seen = socket->peek(socket->bytesAvailable());
        const qsizetype headEnd = seen.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        HttpRequest request;
        // Lines still end in '\r' after the split on '\n'; trimmed() removes it below.
        const QList<QByteArray> lines = seen.left(headEnd).split('\n');
        // "POST /prompt?x=1 HTTP/1.1" gives method "POST" and the target "/prompt?x=1".
        const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
        request.method = start.value(0);
        // The target is parsed as a URL so that path and query separate: "/ws?clientId=abc" gives
        // path "/ws" and clientId "abc".
        const QUrl target(QString::fromLatin1(start.value(1)));
        request.path = target.path();
        request.query = QUrlQuery(target);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                       lines[i].mid(colon + 1).trimmed());
        }
        // The socket is handed over with its bytes unread, so the WebSocket side reads the
        // handshake itself. Both connections are removed, so this class neither parses the socket
        // again nor deletes it on disconnect.
        if (request.headers.value("upgrade").toLower() == "websocket") {
            QObject::disconnect(socket, nullptr, this, nullptr);
            QObject::disconnect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            if (upgrade)
                upgrade(socket, request);
            return;
        }
        // No Content-Length header means a length of 0.
        const qsizetype length = request.headers.value("content-length").toLongLong();
        // Waits for the whole body. With the head ending at offset 100 and a length of 50, 154
        // bytes must be buffered.
        if (seen.size() < headEnd + 4 + length)
            return;
        socket->read(headEnd + 4);
        request.body = socket->read(length);
        // One request per connection: later data on this socket is never read.
        QObject::disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
        ++requests;
        // A handler may answer late, after the client has gone and the socket was deleted; the
        // guard then writes nothing.
        const QPointer<QTcpSocket> target2(socket);
        handler(request, [target2](int status, const QByteArray &body, const QByteArray &type) {
            if (!target2)
                return;
            // The reason phrase is "OK" only for 200 and "Error" for any other status.
            target2->write("HTTP/1.1 " + QByteArray::number(status) + " " +
                           (status == 200 ? "OK" : "Error") + "\r\nContent-Type: " + type +
                           "\r\nContent-Length: " + QByteArray::number(body.size()) +
                           "\r\nConnection: close\r\n\r\n" + body);
            // disconnectFromHost closes the connection once the written answer has been sent.
            target2->disconnectFromHost();
        });
    }

    QTcpServer m_server;
};

// Serializes JSON compactly, with no indentation.
inline QByteArray dump(const json &value)
{
    return QByteArray::fromStdString(value.dump());
}

// Public fields are read when each request or run happens, so a test may change them between
// steps.
class FakeComfyUi : public QObject
{
public:
    // Checked when a prompt runs or /view is asked, not when the prompt is queued.
    enum class Failure {
        None,
        ExecutionError, // the sampler raises (execution_error event)
        NotAPicture,    // /view hands out bytes that are no picture
        Hang,           // a prompt never ends
    };

    // One multipart upload as received; overwrite is true only for the part value "true" or "1".
    struct Upload
    {
        QString name;
        QString subfolder;
        QString type;
        bool overwrite = false;
        QByteArray bytes;
    };

    // What the server has and does; change at any time.
    QStringList checkpoints{QStringLiteral("sd15.safetensors"), QStringLiteral("sdxl.safetensors")};
    // A graph with any class_type outside this set is refused with missing_node_type. Removing
    // CheckpointLoaderSimple also makes its object_info answer {}.
    QSet<QString> nodeTypes{QStringLiteral("CheckpointLoaderSimple"),
                            QStringLiteral("LoadImage"),
                            QStringLiteral("VAEEncode"),
                            QStringLiteral("CLIPTextEncode"),
                            QStringLiteral("KSampler"),
                            QStringLiteral("VAEDecode"),
                            QStringLiteral("SaveImage"),
                            QStringLiteral("PreviewImage")};
    // true gives ["COMBO", {"options": [names]}]; false gives [[names], {}].
    bool comboOptionsFormat = false;      // object_info lists choices as ["COMBO", {"options"}]
    std::chrono::milliseconds latency{0}; // per prompt, once it runs
    Failure failure = Failure::None;
    QString exceptionMessage = QStringLiteral("CUDA out of memory. Tried to allocate 2.00 GiB");
    // The bytes /view returns for every output file.
    QByteArray picture = pngPicture(64, 48);

    // What it received.
    QList<Upload> uploads;
    QList<json> prompts;   // the "prompt" graphs queued, in order
    QStringList clientIds; // of the event sockets opened
    // Includes the prompt that is running.
    int maxQueued = 0;     // most prompts queued or running at once
    int interrupted = 0;   // running prompts stopped by POST /interrupt
    int deleted = 0;       // queued prompts taken off by POST /queue

    FakeComfyUi()
    {
        m_http.handler = [this](const HttpRequest &request, Respond respond) {
            handle(request, std::move(respond));
        };
        // Stores the clientId of the upgrading request and hands the socket to m_events, which
        // does the handshake and emits newConnection.
        m_http.upgrade = [this](QTcpSocket *socket, const HttpRequest &request) {
            m_pendingClientId = request.query.queryItemValue(QStringLiteral("clientId"));
            m_events.handleConnection(socket);
        };
        QObject::connect(&m_events, &QWebSocketServer::newConnection, this, [this] {
            while (QWebSocket *socket = m_events.nextPendingConnection()) {
                socket->setParent(this);
                // Without a clientId, a random 128-bit hex id names the socket.
                const QString id = m_pendingClientId.isEmpty()
                                       ? QUuid::createUuid().toString(QUuid::Id128)
                                       : m_pendingClientId;
                clientIds.append(id);
                // A later socket with the same id replaces the earlier entry, so events go to the
                // newest one.
                m_sockets.insert(id, socket);
                QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
                // Each new socket first receives a status message with the current queue length
                // and its sid.
                socket->sendTextMessage(QString::fromUtf8(
                    dump({{"type", "status"},
                          {"data",
                           {{"status", {{"exec_info", {{"queue_remaining", m_queue.size()}}}}},
                            {"sid", id.toStdString()}}}})));
            }
        });
    }

    QString baseUrl() const { return m_http.baseUrl(); }
    int requests() const { return m_http.requests; }
    // Closes every event socket and keeps serving, as a restarting server's proxy would.
    void dropEventSockets()
    {
        // Entries stay in m_sockets; QPointer turns deleted sockets into null, and those are
        // skipped.
        for (const auto &socket : m_sockets)
            if (socket)
                socket->abort();
    }
    void shutDown()
    {
        // m_events never listens by itself; it only takes sockets handed over by m_http. Stopping
        // m_http and aborting the sockets therefore ends all traffic.
        m_http.shutDown();
        for (const auto &socket : m_sockets)
            if (socket)
                socket->abort();
    }

private:
    // One accepted prompt, with the client id that its events go to.
    struct Queued
    {
        QString promptId;
        QString clientId;
        json graph;
    };

    // Dispatches on method and path; anything unmatched gets 404.
    void handle(const HttpRequest &request, const Respond &respond)
    {
        if (request.method == "POST" && request.path == QLatin1String("/upload/image"))
            return upload(request, respond);
        if (request.method == "POST" && request.path == QLatin1String("/prompt"))
            return queuePrompt(request, respond);
        if (request.method == "POST" && request.path == QLatin1String("/interrupt")) {
            // Newer servers stop only the prompt named, when it is the one running.
            const json body = json::parse(request.body.toStdString(), nullptr, false);
            const std::string named = body.is_object() ? body.value("prompt_id", "") : "";
            // m_running means m_queue is not empty, so front() is valid.
            if (m_running && (named.empty() || named == m_queue.front().promptId.toStdString()))
                interruptRunning();
            return respond(200, {}, "text/plain");
        }
        if (request.method == "POST" && request.path == QLatin1String("/queue")) {
            const json body = json::parse(request.body.toStdString(), nullptr, false);
            if (body.is_object() && body.contains("delete") && body["delete"].is_array()) {
                for (const json &id : body["delete"]) {
                    // The running prompt is not in the pending queue: delete leaves it alone.
                    for (auto it = m_queue.begin() + (m_running ? 1 : 0); it != m_queue.end();) {
                        if (id.is_string() && it->promptId.toStdString() == id.get<std::string>()) {
                            it = m_queue.erase(it);
                            ++deleted;
                        } else {
                            ++it;
                        }
                    }
                }
            }
            return respond(200, {}, "text/plain");
        }
        if (request.method == "GET" &&
            request.path == QLatin1String("/object_info/CheckpointLoaderSimple")) {
            if (!nodeTypes.contains(QStringLiteral("CheckpointLoaderSimple")))
                return respond(200, "{}", "application/json");
            json names = json::array();
            for (const QString &name : checkpoints)
                names.push_back(name.toStdString());
            const json choices = comboOptionsFormat ? json::array({"COMBO", {{"options", names}}})
                                                    : json::array({names, json::object()});
            return respond(200,
                           dump({{"CheckpointLoaderSimple",
                                  {{"input", {{"required", {{"ckpt_name", choices}}}}},
                                   {"output", {"MODEL", "CLIP", "VAE"}},
                                   {"name", "CheckpointLoaderSimple"}}}}),
                           "application/json");
        }
        if (request.method == "GET" && request.path.startsWith(QLatin1String("/history/"))) {
            // mid(9) strips "/history/". An unknown id, including one still queued or running,
            // gets {}.
            const QString id = request.path.mid(9);
            return respond(200,
                           m_history.contains(id) ? dump({{id.toStdString(), m_history[id]}})
                                                  : QByteArray("{}"),
                           "application/json");
        }
        if (request.method == "GET" && request.path == QLatin1String("/view")) {
            // Only file names recorded by finished prompts are served; subfolder and type are
            // ignored. NotAPicture still answers 200 with image/png.
            if (!m_outputs.contains(request.query.queryItemValue(QStringLiteral("filename"))))
                return respond(404, {}, "text/plain");
            return respond(
                200, failure == Failure::NotAPicture ? QByteArray("<html>oops</html>") : picture,
                "image/png");
        }
        respond(404, "404: Not Found", "text/plain");
    }

    // multipart/form-data, as aiohttp reads it: parts named image (a file), overwrite,
    // subfolder, type.
    void upload(const HttpRequest &request, const Respond &respond)
    {
        const QByteArray type = request.headers.value("content-type");
        const qsizetype at = type.indexOf("boundary=");
        if (at < 0)
            return respond(400, {}, "text/plain");
        // Parts are delimited by "--" followed by the boundary named in the Content-Type header.
        const QByteArray boundary = "--" + type.mid(at + 9);
        Upload upload;
        qsizetype from = request.body.indexOf(boundary);
        while (from >= 0) {
            from += boundary.size();
            // A delimiter followed by "--" is the closing one.
            if (request.body.mid(from, 2) == "--")
                break;
            const qsizetype next = request.body.indexOf(boundary, from);
            if (next < 0)
                break;
            // Skips the CRLF after this delimiter and drops the CRLF before the next: from+2 up to
            // next-2.
            const QByteArray part = request.body.mid(from + 2, next - from - 4);
            const qsizetype headEnd = part.indexOf("\r\n\r\n");
            const QByteArray head = part.left(headEnd);
            const QByteArray content = part.mid(headEnd + 4);
            // Extracts a quoted parameter from the part head: 'name="image"; filename="a.png"'
            // gives "image" for name and "a.png" for filename.
            const auto param = [&head](const QByteArray &key) {
                const qsizetype p = head.indexOf(key + "=\"");
                if (p < 0)
                    return QByteArray();
                const qsizetype start = p + key.size() + 2;
                return head.mid(start, head.indexOf('"', start) - start);
            };
            const QByteArray name = param("name");
            if (name == "image") {
                upload.name = QString::fromUtf8(param("filename"));
                upload.bytes = content;
            } else if (name == "overwrite") {
                upload.overwrite = content == "true" || content == "1";
            } else if (name == "subfolder") {
                upload.subfolder = QString::fromUtf8(content);
            } else if (name == "type") {
                upload.type = QString::fromUtf8(content);
            }
            from = next;
        }
        // A request with no image part, or an empty file name, is refused with 400.
        if (upload.name.isEmpty())
            return respond(400, {}, "text/plain");
        uploads.append(upload);
        // Kept as subfolder/name, the form a LoadImage input names; the reply always says type
        // "input".
        m_files.insert(upload.subfolder.isEmpty()
                           ? upload.name
                           : upload.subfolder + QLatin1Char('/') + upload.name);
        respond(200,
                dump({{"name", upload.name.toStdString()},
                      {"subfolder", upload.subfolder.toStdString()},
                      {"type", "input"}}),
                "application/json");
    }

    void queuePrompt(const HttpRequest &request, const Respond &respond)
    {
        const json body = json::parse(request.body.toStdString(), nullptr, false);
        // Validation runs in two passes. An unknown node type fails at once, naming the first one
        // found. The second pass gathers every bad checkpoint and every image never uploaded into
        // one 400 answer.
        if (!body.is_object() || !body.contains("prompt") || !body["prompt"].is_object())
            return respond(400, dump({{"error", "no prompt"}, {"node_errors", json::array()}}),
                           "application/json");
        const json &graph = body["prompt"];
        for (const auto &[id, node] : graph.items()) {
            const QString classType = QString::fromStdString(node.value("class_type", ""));
            if (!nodeTypes.contains(classType))
                return respond(
                    400,
                    dump({{"error",
                           {{"type", "missing_node_type"},
                            {"message", "Node '" + classType.toStdString() +
                                            "' not found. The custom node may not be installed."},
                            {"details", "Node ID '#" + id + "'"},
                            {"extra_info",
                             {{"node_id", id}, {"class_type", classType.toStdString()}}}}},
                          {"node_errors", json::object()}}),
                    "application/json");
        }
        json nodeErrors = json::object();
        for (const auto &[id, node] : graph.items()) {
            const std::string classType = node.value("class_type", "");
            const json &inputs = node["inputs"];
            if (classType == "CheckpointLoaderSimple" &&
                !checkpoints.contains(QString::fromStdString(inputs.value("ckpt_name", "")))) {
                nodeErrors[id] = {
                    {"errors",
                     {{{"type", "value_not_in_list"},
                       {"message", "Value not in list"},
                       {"details", "ckpt_name: '" + inputs.value("ckpt_name", "") + "' not in " +
                                       checkpoints.join(QStringLiteral(", ")).toStdString()},
                       {"extra_info", {{"input_name", "ckpt_name"}}}}}},
                    {"dependent_outputs", json::array()},
                    {"class_type", classType}};
            }
            if (classType == "LoadImage" &&
                !m_files.contains(QString::fromStdString(inputs.value("image", "")))) {
                nodeErrors[id] = {
                    {"errors",
                     {{{"type", "custom_validation_failed"},
                       {"message", "Failed to validate prompt for output"},
                       {"details", "Invalid image file: " + inputs.value("image", "")},
                       {"extra_info", json::object()}}}},
                    {"dependent_outputs", json::array()},
                    {"class_type", classType}};
            }
        }
        if (!nodeErrors.empty())
            return respond(400,
                           dump({{"error",
                                  {{"type", "prompt_outputs_failed_validation"},
                                   {"message", "Prompt outputs failed validation"},
                                   {"details", ""},
                                   {"extra_info", json::object()}}},
                                 {"node_errors", nodeErrors}}),
                           "application/json");
        // The id is a UUID without braces.
        const QString promptId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        prompts.append(graph);
        m_queue.push_back(
            Queued{promptId, QString::fromStdString(body.value("client_id", "")), graph});
        maxQueued = std::max(maxQueued, int(m_queue.size()));
        respond(200,
                dump({{"prompt_id", promptId.toStdString()},
                      {"number", prompts.size()},
                      {"node_errors", json::object()}}),
                "application/json");
        // Only a queue that was empty starts running here, on a later event-loop turn. Otherwise
        // the chain in runNext reaches the new prompt.
        if (m_queue.size() == 1)
            QTimer::singleShot(0, this, [this] { runNext(); });
    }

    void event(const QString &clientId, const json &message)
    {
        // Events for a client with no live socket are dropped.
        const QPointer<QWebSocket> socket = m_sockets.value(clientId);
        if (socket)
            socket->sendTextMessage(QString::fromUtf8(dump(message)));
    }

    void runNext()
    {
        // Runs one prompt at a time: nothing starts while another runs.
        if (m_queue.empty() || m_running)
            return;
        m_running = true;
        const Queued item = m_queue.front();
        const std::string id = item.promptId.toStdString();
        // execution_start is sent even with Hang. The prompt then never ends, and the queue stays
        // blocked until an interrupt.
        event(item.clientId, {{"type", "execution_start"}, {"data", {{"prompt_id", id}}}});
        if (failure == Failure::Hang)
            return;
        // The run number is captured; interruptRunning raises m_runs, so this timer then returns
        // without acting.
        const quint64 run = ++m_runs;
        QTimer::singleShot(latency, this, [this, item, id, run] {
            if (run != m_runs)
                return; // interrupted
            if (failure == Failure::ExecutionError) {
                event(item.clientId, {{"type", "execution_error"},
                                      {"data",
                                       {{"prompt_id", id},
                                        {"node_id", "6"},
                                        {"node_type", "KSampler"},
                                        {"executed", json::array()},
                                        {"exception_message", exceptionMessage.toStdString()},
                                        {"exception_type", "torch.OutOfMemoryError"},
                                        {"traceback", json::array()}}}});
                m_history[item.promptId] = {
                    {"outputs", json::object()},
                    {"status", {{"status_str", "error"}, {"completed", false}}}};
            } else {
                // Named from the count of prompts queued so far, five digits padded with zeros:
                // after three prompts, ComfyUI_temp_00003_.png.
                const QString file = QStringLiteral("ComfyUI_temp_%1_.png")
                                         .arg(prompts.size(), 5, 10, QLatin1Char('0'));
                m_outputs.insert(file);
                json outputs = json::object();
                // Every SaveImage and PreviewImage node reports the same file, typed "output" or
                // "temp".
                for (const auto &[node, value] : item.graph.items()) {
                    const std::string type = value.value("class_type", "");
                    if (type == "SaveImage" || type == "PreviewImage")
                        outputs[node] = {{"images",
                                          {{{"filename", file.toStdString()},
                                            {"subfolder", ""},
                                            {"type", type == "SaveImage" ? "output" : "temp"}}}}};
                }
                for (const auto &[node, output] : outputs.items())
                    event(item.clientId,
                          {{"type", "executed"},
                           {"data", {{"node", node}, {"output", output}, {"prompt_id", id}}}});
                event(item.clientId,
                      {{"type", "execution_success"}, {"data", {{"prompt_id", id}}}});
                m_history[item.promptId] = {
                    {"outputs", outputs},
                    {"status", {{"status_str", "success"}, {"completed", true}}}};
            }
            // Sent last in both outcomes, after success or error.
            event(item.clientId,
                  {{"type", "executing"}, {"data", {{"node", nullptr}, {"prompt_id", id}}}});
            m_queue.pop_front();
            m_running = false;
            // Starts the next queued prompt directly, if there is one.
            runNext();
        });
    }

    void interruptRunning()
    {
        // Only called while a prompt runs. Raising m_runs voids that prompt's pending timer, and
        // with Hang, where there is no timer, it still ends the prompt.
        ++m_runs;
        ++interrupted;
        const Queued item = m_queue.front();
        const std::string id = item.promptId.toStdString();
        event(item.clientId, {{"type", "execution_interrupted"},
                              {"data",
                               {{"prompt_id", id},
                                {"node_id", "6"},
                                {"node_type", "KSampler"},
                                {"executed", json::array()}}}});
        m_history[item.promptId] = {{"outputs", json::object()},
                                    {"status", {{"status_str", "error"}, {"completed", false}}}};
        event(item.clientId,
              {{"type", "executing"}, {"data", {{"node", nullptr}, {"prompt_id", id}}}});
        m_queue.pop_front();
        m_running = false;
        // The next prompt starts on a later turn, not inside the /interrupt handler.
        QTimer::singleShot(0, this, [this] { runNext(); });
    }

    HttpStandIn m_http;
    QWebSocketServer m_events{QStringLiteral("fake ComfyUI"), QWebSocketServer::NonSecureMode};
    // The clientId of the latest upgrade request, read when m_events reports the connection.
    QString m_pendingClientId;
    QHash<QString, QPointer<QWebSocket>> m_sockets;
    QSet<QString> m_files;   // uploaded, as LoadImage names them
    QSet<QString> m_outputs; // pictures /view hands out
    // Per prompt id, the outputs and status that /history returns.
    QHash<QString, json> m_history;
    std::deque<Queued> m_queue; // the running prompt first
    bool m_running = false;
    quint64 m_runs = 0; // the latest run; a timer of an interrupted one finds a newer
};

class FakeA1111 : public QObject
{
public:
    enum class Failure {
        None,
        ServerError, // 500 with the web UI's error body
        NotAPicture, // images[0] is base64 of something else
        Hang,        // never answers
    };

    // Listing entries are derived from each title: "v1-5-pruned-emaonly.safetensors [...]" gives
    // the filename before the first space and the model_name before the first dot,
    // "v1-5-pruned-emaonly".
    QStringList models{QStringLiteral("v1-5-pruned-emaonly.safetensors [6ce0161689]"),
                       QStringLiteral("sdxl_base_1.0.safetensors [31e35c80fc]")};
    std::chrono::milliseconds latency{0}; // per generation, one at a time
    Failure failure = Failure::None;
    QString errorText = QStringLiteral("CUDA out of memory. Tried to allocate 2.00 GiB");
    QByteArray picture = pngPicture(64, 48, QColor(160, 90, 40));

    // When false, /internal/progress falls through to 404.
    bool progressApi = true; // answers POST /internal/progress (older servers do not)

    QList<json> requests; // img2img bodies, in order of arrival
    // Includes the generation that is running.
    int maxWaiting = 0;   // most img2img requests at the server at once (running or waiting)
    int modelListings = 0;
    int interrupts = 0;  // POST /sdapi/v1/interrupt received
    int interrupted = 0; // generations those cut short

    FakeA1111()
    {
        m_http.handler = [this](const HttpRequest &request, Respond respond) {
            if (request.method == "GET" && request.path == QLatin1String("/sdapi/v1/sd-models")) {
                ++modelListings;
                json list = json::array();
                for (const QString &title : models) {
                    const QString file = title.section(QLatin1Char(' '), 0, 0);
                    list.push_back(
                        {{"title", title.toStdString()},
                         {"model_name", file.section(QLatin1Char('.'), 0, 0).toStdString()},
                         {"filename", ("/models/Stable-diffusion/" + file).toStdString()}});
                }
                return respond(200, dump(list), "application/json");
            }
            if (request.method == "POST" && request.path == QLatin1String("/sdapi/v1/img2img")) {
                const json body = json::parse(request.body.toStdString(), nullptr, false);
                // A body that is not a JSON object gets 422 and is not recorded.
                if (!body.is_object())
                    return respond(422,
                                   dump({{"detail",
                                          {{{"loc", {"body"}},
                                            {"msg", "invalid JSON"},
                                            {"type", "value_error"}}}}}),
                                   "application/json");
                requests.append(body);
                // Respond is kept, not called: the HTTP answer goes out only when this generation
                // finishes.
                m_waiting.push_back(
                    Waiting{QString::fromStdString(body.value("force_task_id", "")),
                            std::move(respond)});
                maxWaiting = std::max(maxWaiting, int(m_waiting.size()));
                // The first in line starts at once; the others wait until finishGeneration calls
                // generateNext.
                if (m_waiting.size() == 1)
                    generateNext();
                return;
            }
            if (request.method == "POST" && request.path == QLatin1String("/sdapi/v1/interrupt")) {
                ++interrupts;
                // The flag ends the generation running now, whoever asked for it.
                if (!m_waiting.empty() && failure != Failure::Hang) {
                    ++interrupted;
                    finishGeneration();
                }
                return respond(200, "{}", "application/json");
            }
            if (request.method == "POST" && request.path == QLatin1String("/internal/progress") &&
                progressApi) {
                const json body = json::parse(request.body.toStdString(), nullptr, false);
                const QString task = QString::fromStdString(
                    body.is_object() ? body.value("id_task", "") : std::string());
                bool active = false;
                bool queued = false;
                // The front entry is active and later entries are queued; an empty task id matches
                // neither. completed holds for any task already answered, interrupted or not.
                for (std::size_t i = 0; i < m_waiting.size(); ++i) {
                    if (!task.isEmpty() && m_waiting[i].task == task)
                        (i == 0 ? active : queued) = true;
                }
                return respond(200,
                               dump({{"active", active},
                                     {"queued", queued},
                                     {"completed", m_finished.contains(task)},
                                     {"progress", nullptr},
                                     {"eta", nullptr},
                                     {"live_preview", nullptr},
                                     {"id_live_preview", -1},
                                     {"textinfo", nullptr}}),
                               "application/json");
            }
            respond(404, dump({{"detail", "Not Found"}}), "application/json");
        };
    }

    QString baseUrl() const { return m_http.baseUrl(); }
    void shutDown() { m_http.shutDown(); }

private:
    // Starts the latency timer for the front request. With Hang no timer starts, and every request
    // waits.
    void generateNext()
    {
        if (m_waiting.empty() || failure == Failure::Hang)
            return;
        const quint64 run = ++m_runs;
        QTimer::singleShot(latency, this, [this, run] {
            // Acts only if no interrupt or other finish has come since this timer was set.
            if (run == m_runs)
                finishGeneration();
        });
    }

    // Needs a non-empty m_waiting. Raising m_runs first voids the pending timer of the generation
    // it ends.
    void finishGeneration()
    {
        ++m_runs;
        Waiting done = std::move(m_waiting.front());
        m_waiting.pop_front();
        m_finished.insert(done.task);
        if (failure == Failure::ServerError) {
            done.respond(500,
                         dump({{"error", "OutOfMemoryError"},
                               {"detail", ""},
                               {"body", ""},
                               {"errors", errorText.toStdString()}}),
                         "application/json");
        } else {
            const QByteArray bytes =
                failure == Failure::NotAPicture ? QByteArray("GIF89a not a picture") : picture;
            done.respond(200,
                         dump({{"images", {bytes.toBase64().toStdString()}},
                               {"parameters", json::object()},
                               {"info", "{}"}}),
                         "application/json");
        }
        // Moves on to the next waiting request, if there is one.
        generateNext();
    }

    struct Waiting
    {
        QString task;
        Respond respond;
    };

    HttpStandIn m_http;
    std::deque<Waiting> m_waiting; // the one generating first
    // Task ids of answered generations, which progress reports as completed.
    QSet<QString> m_finished;
    quint64 m_runs = 0; // the latest generation; a timer of an interrupted one finds a newer
};

} // namespace fake
