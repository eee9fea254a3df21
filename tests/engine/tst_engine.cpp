/*
 * Tests the engine layer against in-process fake servers: parsing of the engine option, filling
 * and loading ComfyUI API-format workflows, probing a URL to see which engine answers, full round
 * trips through the ComfyUI and A1111 clients, failure reporting, cancellation and recovery.
 * Helpers in the anonymous namespace build one fixed sketch request, default settings and a sample
 * user workflow that the tests reuse. Client tests drive the asynchronous run() through runJob,
 * which spins the Qt event loop until the callback fires. They then inspect what the fake server
 * recorded, such as uploads, prompts, request bodies and interrupt counts. Each _data function
 * feeds the slot of the same name, one row per case.
 */
#include "a1111client.h"
#include "comfyuiclient.h"
#include "comfyworkflow.h"
#include "engineprobe.h"
#include "enginesettings.h"
#include "fakeengines.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <QtTest>

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Builds a small JPEG sketch: a 40x24 white image with one black horizontal line at row 12, from x
// 4 to 35. The round-trip tests compare uploaded bytes with a fresh request().sketch, so they rely
// on the same image encoding to the same bytes on every call.
QByteArray sketchJpeg()
{
    // The size matches the request size of 40x24 set below, which the A1111 body is later checked
    // to carry as width and height.
    QImage image(40, 24, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int x = 4; x < 36; ++x)
        image.setPixel(x, 12, qRgb(0, 0, 0));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    // Quality 95 is fixed so that every call produces the same bytes.
    image.save(&buffer, "JPG", 95);
    return jpeg;
}

// One standard job. Only the seed varies, so tests running several jobs can tell from the recorded
// prompts which job the server saw last.
EngineRequest request(qint64 seed = 6252023)
{
    EngineRequest request;
    request.sketch = sketchJpeg();
    request.format = PictureFormat::Jpeg;
    request.size = QSize(40, 24);
    request.prompt = QStringLiteral("Moon on a sea");
    request.seed = seed;
    // The strength is expected to reach the engines unchanged, as ComfyUI's KSampler denoise and
    // A1111's denoising_strength, both checked as 0.73.
    request.strength = 0.73;
    // The channel names the uploaded file on ComfyUI: with "7" the sketch goes up as sketch-7.jpg.
    request.channel = QStringLiteral("7");
    return request;
}

// The reason a variant holds, for messages (QVERIFY2 builds its message before it checks).
template <typename... T> QString reasonIn(const std::variant<T...> &value)
{
    // Stays empty when the variant holds neither a QString nor an EngineFailure, for example a
    // successful picture or settings.
    QString reason;
    std::visit(
        [&reason](const auto &held) {
            using Held = std::decay_t<decltype(held)>;
            // The checks run at compile time, so alternatives of any other type simply leave the
            // reason empty instead of failing to compile.
            if constexpr (std::is_same_v<Held, QString>)
                reason = held;
            else if constexpr (std::is_same_v<Held, EngineFailure>)
                reason = held.reason;
        },
        value);
    return reason;
}

// Runs one job and waits for its one outcome.
std::optional<EngineOutcome> runJob(EngineClient &client, const EngineRequest &job,
                                    int timeoutMs = 10000)
{
    // Stays empty until the callback runs; with several callbacks, the last result wins.
    std::optional<EngineOutcome> outcome;
    int calls = 0;
    client.run(job, [&](EngineOutcome result) {
        ++calls;
        outcome = std::move(result);
    });
    // qWaitFor processes events while it waits, which lets the client's network replies arrive. A
    // nullopt return means no outcome came within the timeout, and callers turn that into a failed
    // QVERIFY.
    if (!QTest::qWaitFor([&] { return calls > 0; }, timeoutMs))
        return std::nullopt;
    return outcome;
}

// Both timeouts are set to 10 s, matching runJob's default wait, so a test that means to hit a
// timeout must shorten them itself, as the "hang" case does.
EngineSettings settingsFor(EngineKind kind, const QString &url)
{
    EngineSettings settings;
    settings.kind = kind;
    settings.url = QUrl(url);
    settings.timeout = 10s;
    settings.firstTimeout = 10s;
    return settings;
}

// An API-format workflow as a user would export it: a refiner-less img2img graph with
// their own settings and node ids.
json userWorkflow()
{
    // Node ids are strings, and each link is a pair of [source node id, output index]. Node 30 is
    // the single KSampler, with its positive input coming from node 20 and its latent input from
    // the VAEEncode in node 12.
    return json::parse(R"({
      "10": {"class_type": "CheckpointLoaderSimple", "inputs": {"ckpt_name": "sdxl.safetensors"}},
      "11": {"class_type": "LoadImage", "inputs": {"image": "example.png", "upload": "image"}},
      "12": {"class_type": "VAEEncode", "inputs": {"pixels": ["11", 0], "vae": ["10", 2]}},
      "20": {"class_type": "CLIPTextEncode", "inputs": {"text": "old words", "clip": ["10", 1]}},
      "21": {"class_type": "CLIPTextEncode", "inputs": {"text": "blurry", "clip": ["10", 1]}},
      "30": {"class_type": "KSampler", "inputs": {"seed": 1, "steps": 4, "cfg": 1.5,
             "sampler_name": "lcm", "scheduler": "sgm_uniform", "denoise": 1.0,
             "model": ["10", 0], "positive": ["20", 0], "negative": ["21", 0],
             "latent_image": ["12", 0]}},
      "31": {"class_type": "VAEDecode", "inputs": {"samples": ["30", 0], "vae": ["10", 2]}},
      "32": {"class_type": "SaveImage", "inputs": {"images": ["31", 0], "filename_prefix": "x"}}
    })");
}

} // namespace

class TestEngine : public QObject
{
    Q_OBJECT

private slots:
    // A kind of -1 marks an option that must be refused; the url column is only checked for
    // accepted rows.
    void engineOption_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("kind"); // -1: refused
        QTest::addColumn<QString>("url");
        QTest::newRow("preview") << "preview" << int(EngineKind::Preview) << "";
        QTest::newRow("comfyui") << "comfyui=http://127.0.0.1:8188" << int(EngineKind::ComfyUi)
                                 << "http://127.0.0.1:8188";
        QTest::newRow("a1111 behind a path")
            << "a1111=https://gpu.lan/sd/" << int(EngineKind::A1111) << "https://gpu.lan/sd/";
        // A kind without a URL is refused, as are a non-HTTP scheme, a URL without a host,
        // credentials embedded in the URL and an unknown kind.
        QTest::newRow("no URL") << "comfyui" << -1 << "";
        QTest::newRow("other scheme") << "comfyui=file:///etc/passwd" << -1 << "";
        QTest::newRow("no host") << "a1111=http://" << -1 << "";
        QTest::newRow("credentials in the URL") << "a1111=http://me:pw@gpu.lan:7860" << -1 << "";
        QTest::newRow("unknown kind") << "dalle=http://x" << -1 << "";
    }
    // Covers both outcomes of parseEngineOption: a refusal must be a single-line message, and an
    // acceptance must carry the expected kind and exactly the given URL.
    void engineOption()
    {
        QFETCH(QString, value);
        QFETCH(int, kind);
        QFETCH(QString, url);
        const auto parsed = parseEngineOption(value);
        if (kind < 0) {
            QVERIFY(std::holds_alternative<QString>(parsed));
            QVERIFY(!std::get<QString>(parsed).contains(QLatin1Char('\n')));
            return;
        }
        // On failure, the message shows the refusal text instead of a bare false.
        QVERIFY2(std::holds_alternative<EngineSettings>(parsed), qPrintable(reasonIn(parsed)));
        QCOMPARE(int(std::get<EngineSettings>(parsed).kind), kind);
        QCOMPARE(std::get<EngineSettings>(parsed).url.toString(), url);
    }

    // Each change column names one edit that workflowSlots applies to the user workflow. The
    // reason column is a fragment that the refusal message must contain, and an empty reason means
    // the workflow must be filled.
    void workflowSlots_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("reason"); // empty: usable
        QTest::newRow("as exported") << ""
                                     << "";
        QTest::newRow("no LoadImage") << "drop 11"
                                      << "no LoadImage node";
        QTest::newRow("two samplers") << "second sampler"
                                      << "2 KSampler nodes";
        QTest::newRow("positive from elsewhere") << "positive from 12"
                                                 << "comes from a VAEEncode node";
        QTest::newRow("positive not linked") << "positive literal"
                                             << "not linked";
        QTest::newRow("UI format") << "ui format"
                                   << "UI format";
        QTest::newRow("node without class_type") << "bare node"
                                                 << "no class_type";
    }
    // The seed and denoise are replaced on the sampler, the prompt on the node linked as positive,
    // and the image on the LoadImage node. Everything else in the user's graph must come back
    // unchanged.
    void workflowSlots()
    {
        QFETCH(QString, change);
        QFETCH(QString, reason);
        json workflow = userWorkflow();
        if (change == QLatin1String("drop 11"))
            workflow.erase("11");
        else if (change == QLatin1String("second sampler"))
            workflow["40"] = workflow["30"];
        else if (change == QLatin1String("positive from 12"))
            workflow["30"]["inputs"]["positive"] = json::array({"12", 0});
        else if (change == QLatin1String("positive literal"))
            workflow["30"]["inputs"]["positive"] = "a cat";
        else if (change == QLatin1String("ui format"))
            workflow = {{"nodes", json::array()}, {"links", json::array()}, {"version", 0.4}};
        else if (change == QLatin1String("bare node"))
            workflow["50"] = {{"inputs", json::object()}};

        // The fill is the uploaded image path, the prompt, the seed and the denoise, in that
        // order, going by the checks that follow.
        const auto filled =
            fillWorkflow(workflow, WorkflowFill{QStringLiteral("sketchmind/s.jpg"),
                                                QStringLiteral("a red boat"), 42, 0.6});
        if (!reason.isEmpty()) {
            QVERIFY(std::holds_alternative<QString>(filled));
            QVERIFY2(std::get<QString>(filled).contains(reason),
                     qPrintable(std::get<QString>(filled)));
            return;
        }
        QVERIFY(std::holds_alternative<json>(filled));
        const json &graph = std::get<json>(filled);
        QCOMPARE(graph["11"]["inputs"]["image"], json("sketchmind/s.jpg"));
        QCOMPARE(graph["20"]["inputs"]["text"], json("a red boat"));
        // Only the node linked as positive gets the prompt; the filler must not find "the text
        // node" by type, since node 21 is also a CLIPTextEncode.
        QCOMPARE(graph["21"]["inputs"]["text"], json("blurry")); // the negative is the user's
        QCOMPARE(graph["30"]["inputs"]["seed"], json(42));
        QCOMPARE(graph["30"]["inputs"]["denoise"], json(0.6));
        QCOMPARE(graph["30"]["inputs"]["steps"], json(4)); // the user's own settings stay
        QCOMPARE(graph["10"]["inputs"]["ckpt_name"], json("sdxl.safetensors"));
    }

    // Unlike workflowSlots, this goes through the file loader, so parse errors and the file name
    // in the message are covered too.
    void workflowFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("reason"); // empty: loads
        QTest::newRow("usable") << QByteArray::fromStdString(userWorkflow().dump()) << "";
        QTest::newRow("not JSON") << QByteArray("{\"1\": ") << "is not JSON";
        // One hundred opening brackets with no closing ones must be reported as not JSON, like any
        // other parse failure.
        QTest::newRow("nested too deep") << QByteArray(100, '[') << "is not JSON";
        QTest::newRow("no sampler")
            << QByteArray(R"({"1":{"class_type":"LoadImage","inputs":{"image":"a.png"}}})")
            << "no KSampler node";
    }
    void workflowFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        // Writing to a temporary directory keeps each row's file apart and removes it when dir
        // goes out of scope.
        QFile file(dir.filePath(QStringLiteral("flow.json")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        const auto loaded = loadWorkflowFile(file.fileName());
        if (reason.isEmpty()) {
            QVERIFY2(std::holds_alternative<json>(loaded), qPrintable(reasonIn(loaded)));
        } else {
            QVERIFY(std::holds_alternative<QString>(loaded));
            QVERIFY2(std::get<QString>(loaded).contains(reason),
                     qPrintable(std::get<QString>(loaded)));
            // Every refusal must name the file, so a user knows which workflow failed to load.
            QVERIFY(std::get<QString>(loaded).contains(QLatin1String("flow.json")));
        }
    }

    // Each row names a server for the probe and gives the kind it must report, the checkpoint
    // names it must list and a fragment of its one-line summary.
    void probe_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QStringList>("models");
        QTest::addColumn<QString>("words");
        const QStringList comfyModels{"sd15.safetensors", "sdxl.safetensors"};
        QTest::newRow("ComfyUI") << "comfyui" << int(EngineProbeResult::Kind::ComfyUi)
                                 << comfyModels << "ComfyUI answers";
        QTest::newRow("ComfyUI, newer choice format")
            << "comfyui combo" << int(EngineProbeResult::Kind::ComfyUi) << comfyModels
            << "2 checkpoint(s)";
        QTest::newRow("A1111") << "a1111" << int(EngineProbeResult::Kind::A1111)
                               << QStringList{"v1-5-pruned-emaonly.safetensors [6ce0161689]",
                                              "sdxl_base_1.0.safetensors [31e35c80fc]"}
                               << "A1111-compatible server answers";
        QTest::newRow("a web server") << "other" << int(EngineProbeResult::Kind::SomethingElse)
                                      << QStringList() << "neither ComfyUI nor";
        QTest::newRow("nothing") << "closed" << int(EngineProbeResult::Kind::Nothing)
                                 << QStringList() << "Nothing answers";
        // The silent server accepts connections but never answers, so the probe's 500 ms limit
        // must end it with a summary naming that limit.
        QTest::newRow("silence") << "silent" << int(EngineProbeResult::Kind::Nothing)
                                 << QStringList() << "within 0.5 s";
    }
    // All four servers are built on every row, so each URL is live except the closed one. Only the
    // URL chosen from the server column is probed.
    void probe()
    {
        QFETCH(QString, server);
        QFETCH(int, kind);
        QFETCH(QStringList, models);
        QFETCH(QString, words);
        fake::FakeComfyUi comfy;
        comfy.comboOptionsFormat = server == QLatin1String("comfyui combo");
        fake::FakeA1111 a1111;
        fake::HttpStandIn other;
        other.handler = [](const fake::HttpRequest &, fake::Respond respond) {
            respond(404, "<html>not here</html>", "text/html");
        };
        fake::HttpStandIn silent;
        // Never calls respond, so every request to this server stays open until the client gives
        // up.
        silent.handler = [](const fake::HttpRequest &, fake::Respond) {
        };
        QString url;
        if (server.startsWith(QLatin1String("comfyui")))
            url = comfy.baseUrl();
        else if (server == QLatin1String("a1111"))
            url = a1111.baseUrl();
        else if (server == QLatin1String("other"))
            url = other.baseUrl();
        else if (server == QLatin1String("silent"))
            url = silent.baseUrl();
        else {
            fake::HttpStandIn gone;
            url = gone.baseUrl(); // closed once it goes out of scope
        }

        EngineProbe probe;
        QSignalSpy finished(&probe, &EngineProbe::finished);
        // The probe reports through its finished signal rather than a return value, so the spy
        // waits up to 5 s, well past the 500 ms limit.
        probe.probe(QUrl(url), 500ms);
        QVERIFY(finished.wait(5000));
        // The first argument of the first emission is the result, carried in a QVariant.
        const auto result = finished.first().first().value<EngineProbeResult>();
        QCOMPARE(int(result.kind), kind);
        QCOMPARE(result.models, models);
        QVERIFY2(result.summary.contains(words), qPrintable(result.summary));
        QVERIFY(!result.summary.contains(QLatin1Char('\n')));
    }

    void comfyRoundTrip_data()
    {
        QTest::addColumn<bool>("ownWorkflow");
        QTest::newRow("default workflow") << false;
        QTest::newRow("user workflow") << true;
    }
    // Runs two jobs on one client, then checks the uploads and prompts the fake recorded. The last
    // prompt must come from seed 12, the second job.
    void comfyRoundTrip()
    {
        QFETCH(bool, ownWorkflow);
        fake::FakeComfyUi comfy;
        EngineSettings settings = settingsFor(EngineKind::ComfyUi, comfy.baseUrl());
        // These settings should appear only in the built-in workflow; a user's workflow keeps its
        // own steps.
        settings.steps = 6;
        settings.cfg = 2.5;
        settings.sampler = QStringLiteral("dpmpp_2m");
        if (ownWorkflow)
            settings.workflow = userWorkflow();
        ComfyUiClient client(settings);

        for (qint64 seed : {11, 12}) {
            const auto outcome = runJob(client, request(seed));
            QVERIFY(outcome);
            QVERIFY2(std::holds_alternative<EnginePicture>(*outcome),
                     qPrintable(reasonIn(*outcome)));
            const EnginePicture &picture = std::get<EnginePicture>(*outcome);
            // The picture bytes must be exactly what the fake serves. The media type and a 64x48
            // size are read from those bytes, not from the request size of 40x24.
            QCOMPARE(picture.bytes, comfy.picture);
            QCOMPARE(picture.mediaType(), QStringLiteral("image/png"));
            QCOMPARE(picture.size, QSize(64, 48));
        }

        // One event socket for both jobs, named by the client id each prompt carries.
        QCOMPARE(comfy.clientIds.size(), 1);
        // The sketch went up as is, overwriting one file per channel.
        QCOMPARE(comfy.uploads.size(), 2);
        for (const auto &upload : comfy.uploads) {
            // Both uploads carry the same sketch bytes and file name, since both jobs use channel
            // "7".
            QCOMPARE(upload.bytes, request().sketch);
            QCOMPARE(upload.name, QStringLiteral("sketch-7.jpg"));
            QCOMPARE(upload.subfolder, QStringLiteral("sketchmind"));
            QVERIFY(upload.overwrite);
        }
        QCOMPARE(comfy.prompts.size(), 2);
        const json &graph = comfy.prompts.last();
        // Collects every node of one class type, since node ids differ between the built-in
        // workflow and the user's.
        const auto nodesOf = [&graph](const char *type) {
            std::vector<json> found;
            for (const auto &[id, node] : graph.items())
                if (node["class_type"] == type)
                    found.push_back(node);
            return found;
        };
        // The LoadImage input is the upload's subfolder and name joined by a slash.
        QCOMPARE(nodesOf("LoadImage").at(0)["inputs"]["image"], json("sketchmind/sketch-7.jpg"));
        const json sampler = nodesOf("KSampler").at(0)["inputs"];
        QCOMPARE(sampler["seed"], json(12));
        QCOMPARE(sampler["denoise"], json(0.73));
        // Follows the sampler's positive link, the node id at index 0 of the pair, to the node
        // that must hold the prompt.
        const json positive = graph[sampler["positive"][0].get<std::string>()];
        QCOMPARE(positive["inputs"]["text"], json("Moon on a sea"));
        if (ownWorkflow) {
            // The user workflow's 4 steps win over the 6 set in the settings.
            QCOMPARE(sampler["steps"], json(4));
            QCOMPARE(nodesOf("SaveImage").size(), size_t(1));
        } else {
            // Standard nodes only, with the settings and the first checkpoint listed.
            QCOMPARE(graph.size(), size_t(8));
            // Every node type the built-in graph uses must be one the fake server reports, so the
            // default workflow relies on standard nodes only.
            for (const auto &[id, node] : graph.items())
                QVERIFY(comfy.nodeTypes.contains(QString::fromStdString(node["class_type"])));
            QCOMPARE(sampler["steps"], json(6));
            QCOMPARE(sampler["cfg"], json(2.5));
            QCOMPARE(sampler["sampler_name"], json("dpmpp_2m"));
            QCOMPARE(sampler["scheduler"], json("normal"));
            QCOMPARE(nodesOf("CheckpointLoaderSimple").at(0)["inputs"]["ckpt_name"],
                     json("sd15.safetensors"));
            QCOMPARE(nodesOf("PreviewImage").size(), size_t(1));
        }
    }

    // Two jobs on one client against the fake A1111, then a check of the last request body.
    void a1111RoundTrip()
    {
        fake::FakeA1111 a1111;
        EngineSettings settings = settingsFor(EngineKind::A1111, a1111.baseUrl());
        settings.steps = 8;
        settings.cfg = 3.5;
        // Given without the bracketed suffix; the client must match it against the server's model
        // list and send the full title shown there.
        settings.checkpoint = QStringLiteral("sdxl_base_1.0.safetensors");
        A1111Client client(settings);
        for (qint64 seed : {21, 22}) {
            const auto outcome = runJob(client, request(seed));
            QVERIFY(outcome);
            QVERIFY2(std::holds_alternative<EnginePicture>(*outcome),
                     qPrintable(reasonIn(*outcome)));
            QCOMPARE(std::get<EnginePicture>(*outcome).bytes, a1111.picture);
            QCOMPARE(std::get<EnginePicture>(*outcome).size, QSize(64, 48));
        }
        // Two jobs but one model listing, so the client remembers the checkpoint after the first
        // check.
        QCOMPARE(a1111.modelListings, 1); // the checkpoint is checked once
        QCOMPARE(a1111.requests.size(), 2);
        const json &body = a1111.requests.last();
        // The sketch travels base64-encoded as the first init image and must decode to the
        // original bytes.
        QCOMPARE(QByteArray::fromBase64(QByteArray::fromStdString(body["init_images"][0])),
                 request().sketch);
        QCOMPARE(body["prompt"], json("Moon on a sea"));
        QCOMPARE(body["denoising_strength"], json(0.73));
        QCOMPARE(body["seed"], json(22));
        QCOMPARE(body["steps"], json(8));
        QCOMPARE(body["cfg_scale"], json(3.5));
        QCOMPARE(body["width"], json(40));
        QCOMPARE(body["height"], json(24));
        QCOMPARE(body["override_settings"]["sd_model_checkpoint"],
                 json("sdxl_base_1.0.safetensors [31e35c80fc]"));
    }

    // Every way a job can fail ends it once, with a short code and one plain line.
    void failures_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("trouble");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("words");
        const int comfy = int(EngineKind::ComfyUi);
        const int a1111 = int(EngineKind::A1111);
        QTest::newRow("ComfyUI down") << comfy << "down"
                                      << "engine_unreachable"
                                      << "cannot be reached";
        QTest::newRow("ComfyUI error") << comfy << "error"
                                       << "engine_error"
                                       << "failed in KSampler: CUDA out of memory";
        QTest::newRow("ComfyUI model missing") << comfy << "no model"
                                               << "model_not_found"
                                               << "no checkpoint \"gone.safetensors\"";
        QTest::newRow("ComfyUI model missing, own workflow") << comfy << "no model in workflow"
                                                             << "model_not_found"
                                                             << "not in";
        QTest::newRow("ComfyUI node missing") << comfy << "no node"
                                              << "missing_node"
                                              << "Node 'KSampler' not found";
        QTest::newRow("ComfyUI not a picture") << comfy << "not a picture"
                                               << "invalid_picture"
                                               << "not a JPEG or PNG";
        QTest::newRow("ComfyUI hangs") << comfy << "hang"
                                       << "timeout"
                                       << "within 1 s";
        QTest::newRow("ComfyUI goes away") << comfy << "goes away"
                                           << "engine_unreachable"
                                           << "ComfyUI at";
        QTest::newRow("A1111 down") << a1111 << "down"
                                    << "engine_unreachable"
                                    << "cannot be reached";
        QTest::newRow("A1111 error") << a1111 << "error"
                                     << "engine_error"
                                     << "(HTTP 500): CUDA out of memory";
        QTest::newRow("A1111 model missing") << a1111 << "no model"
                                             << "model_not_found"
                                             << "no model \"gone.safetensors\"";
        QTest::newRow("A1111 not a picture") << a1111 << "not a picture"
                                             << "invalid_picture"
                                             << "not a JPEG or PNG";
        QTest::newRow("A1111 hangs") << a1111 << "hang"
                                     << "timeout"
                                     << "within 1 s";
    }
    // Both fakes are built and given the same trouble, but the settings point at only one, so the
    // other's failure setting is unused for that row.
    void failures()
    {
        QFETCH(int, kind);
        QFETCH(QString, trouble);
        QFETCH(QString, code);
        QFETCH(QString, words);
        fake::FakeComfyUi comfy;
        fake::FakeA1111 a1111;
        const bool isComfy = EngineKind(kind) == EngineKind::ComfyUi;
        QString url = isComfy ? comfy.baseUrl() : a1111.baseUrl();
        EngineSettings settings = settingsFor(EngineKind(kind), url);
        if (trouble == QLatin1String("down")) {
            fake::HttpStandIn gone;
            settings.url = QUrl(gone.baseUrl());
        } else if (trouble == QLatin1String("error")) {
            comfy.failure = fake::FakeComfyUi::Failure::ExecutionError;
            a1111.failure = fake::FakeA1111::Failure::ServerError;
        } else if (trouble == QLatin1String("no model")) {
            settings.checkpoint = QStringLiteral("gone.safetensors");
        } else if (trouble == QLatin1String("no model in workflow")) {
            json workflow = userWorkflow();
            workflow["10"]["inputs"]["ckpt_name"] = "gone.safetensors";
            settings.workflow = workflow;
        } else if (trouble == QLatin1String("no node")) {
            comfy.nodeTypes.remove(QStringLiteral("KSampler"));
            // A checkpoint that exists is set so that the job gets past the model check and fails
            // on the missing KSampler node type.
            settings.checkpoint = QStringLiteral("sd15.safetensors");
        } else if (trouble == QLatin1String("not a picture")) {
            comfy.failure = fake::FakeComfyUi::Failure::NotAPicture;
            a1111.failure = fake::FakeA1111::Failure::NotAPicture;
        } else if (trouble == QLatin1String("hang")) {
            comfy.failure = fake::FakeComfyUi::Failure::Hang;
            a1111.failure = fake::FakeA1111::Failure::Hang;
            // One second for both the first and later timeouts, so the reason must say "within 1
            // s".
            settings.timeout = settings.firstTimeout = 1s;
        } else if (trouble == QLatin1String("goes away")) {
            comfy.failure = fake::FakeComfyUi::Failure::Hang;
            // The server hangs and then shuts down after 300 ms, well inside the 10 s timeout, so
            // the failure must read as unreachable rather than timed out.
            QTimer::singleShot(300, &comfy, [&comfy] { comfy.shutDown(); });
        }
        std::unique_ptr<EngineClient> client;
        if (isComfy)
            client = std::make_unique<ComfyUiClient>(settings);
        else
            client = std::make_unique<A1111Client>(settings);

        // A single outcome must come within runJob's 10 s wait.
        const auto outcome = runJob(*client, request());
        QVERIFY(outcome);
        QVERIFY(std::holds_alternative<EngineFailure>(*outcome));
        const EngineFailure &failure = std::get<EngineFailure>(*outcome);
        QCOMPARE(failure.code, code);
        QVERIFY2(failure.reason.contains(words), qPrintable(failure.reason));
        QVERIFY(!failure.reason.contains(QLatin1Char('\n')));
        // The reason must fit in one line of at most 300 characters, whatever the server sent
        // back.
        QVERIFY(failure.reason.size() <= 300);
    }

    // A job whose picture is no longer wanted is stopped at the engine and ends as superseded
    // when it is running there or waiting in its queue; it is left to finish, with its
    // picture, when the server cannot say whose generation runs or runs another one first.
    void cancel_data()
    {
        // progressApi switches the fake A1111's progress reporting on or off. The stopped column
        // says whether the job must end as superseded or finish with its picture.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("when"); // "running", "queued" or "not sent"
        QTest::addColumn<bool>("progressApi");
        QTest::addColumn<bool>("stopped");
        QTest::newRow("ComfyUI, running") << "comfyui"
                                          << "running" << true << true;
        QTest::newRow("ComfyUI, queued") << "comfyui"
                                         << "queued" << true << true;
        QTest::newRow("ComfyUI, not sent") << "comfyui"
                                           << "not sent" << true << true;
        QTest::newRow("A1111, running") << "a1111"
                                        << "running" << true << true;
        QTest::newRow("A1111, behind another job") << "a1111"
                                                   << "queued" << true << false;
        QTest::newRow("A1111 without a progress API") << "a1111"
                                                      << "running" << false << false;
        QTest::newRow("A1111, not sent") << "a1111"
                                         << "not sent" << true << true;
    }
    void cancel()
    {
        QFETCH(QString, kind);
        QFETCH(QString, when);
        QFETCH(bool, progressApi);
        QFETCH(bool, stopped);
        fake::FakeComfyUi comfy;
        fake::FakeA1111 a1111;
        // With 600 ms per reply, a job stays at the engine long enough to be cancelled while it
        // runs or waits.
        comfy.latency = a1111.latency = 600ms;
        a1111.progressApi = progressApi;
        const bool isComfy = kind == QLatin1String("comfyui");
        EngineSettings settings = isComfy ? settingsFor(EngineKind::ComfyUi, comfy.baseUrl())
                                          : settingsFor(EngineKind::A1111, a1111.baseUrl());
        // With a checkpoint to check, the A1111 job first lists the models, so the cancel lands
        // before the job itself is sent.
        if (!isComfy && when == QLatin1String("not sent"))
            settings.checkpoint = QStringLiteral("sdxl_base_1.0.safetensors"); // checked first
        std::unique_ptr<EngineClient> client;
        if (isComfy)
            client = std::make_unique<ComfyUiClient>(settings);
        else
            client = std::make_unique<A1111Client>(settings);
        // Counts the jobs the engine has received, which shows whether a job was sent before the
        // cancel.
        const auto atEngine = [&] { return isComfy ? comfy.prompts.size() : a1111.requests.size(); };

        std::optional<EngineOutcome> ahead;
        std::optional<EngineOutcome> outcome;
        if (when == QLatin1String("queued"))
            client->run(request(1), [&](EngineOutcome result) { ahead = std::move(result); });
        const quint64 job =
            client->run(request(2), [&](EngineOutcome result) { outcome = std::move(result); });
        if (when != QLatin1String("not sent"))
            QTRY_COMPARE(atEngine(), when == QLatin1String("queued") ? 2 : 1);
        client->cancel(job);
        // The cancelled job must still end through its callback, either as superseded or with a
        // picture.
        QTRY_VERIFY_WITH_TIMEOUT(outcome, 5000);
        if (stopped) {
            QVERIFY(std::holds_alternative<EngineFailure>(*outcome));
            QCOMPARE(std::get<EngineFailure>(*outcome).code, QString(EngineErrorCode::Superseded));
        } else {
            QVERIFY2(std::holds_alternative<EnginePicture>(*outcome),
                     qPrintable(reasonIn(*outcome)));
        }
        if (when == QLatin1String("not sent")) {
            // A job cancelled before sending must never reach the engine.
            QCOMPARE(atEngine(), 0);
        } else if (isComfy) {
            // On ComfyUI, a running job is interrupted, while a queued one is deleted from the
            // queue without an interrupt.
            QCOMPARE(comfy.interrupted, when == QLatin1String("running") ? 1 : 0);
            QCOMPARE(comfy.deleted, when == QLatin1String("queued") ? 1 : 0);
        } else {
            // On A1111, an interrupt is sent only when the job is stopped; when the server cannot
            // confirm the job is its own, nothing is sent.
            QCOMPARE(a1111.interrupted, stopped ? 1 : 0);
            QCOMPARE(a1111.interrupts, stopped ? 1 : 0); // never another's generation
        }
        if (when == QLatin1String("queued")) { // the job ahead is not disturbed
            // The job ahead must still end with its own picture.
            QTRY_VERIFY(ahead);
            QVERIFY(std::holds_alternative<EnginePicture>(*ahead));
        }
        client->cancel(job); // ended: ignored
    }

    // After a failed job, and after the server dropped the event socket, the same client
    // serves the next job (opening a new event socket).
    void recoversAfterAFailure()
    {
        // A first job fails with an execution error and a second, after the failure is cleared,
        // must succeed on the same client.
        fake::FakeComfyUi comfy;
        comfy.failure = fake::FakeComfyUi::Failure::ExecutionError;
        ComfyUiClient client(settingsFor(EngineKind::ComfyUi, comfy.baseUrl()));
        auto outcome = runJob(client, request());
        QVERIFY(outcome && std::holds_alternative<EngineFailure>(*outcome));
        comfy.failure = fake::FakeComfyUi::Failure::None;
        outcome = runJob(client, request());
        QVERIFY(outcome && std::holds_alternative<EnginePicture>(*outcome));

        // Closes the event socket from the server side. The wait that follows holds until the
        // client's socket is gone or unconnected, so the next job must open a new one.
        comfy.dropEventSockets();
        QTRY_VERIFY(!client.findChild<QWebSocket *>() ||
                    client.findChild<QWebSocket *>()->state() == QAbstractSocket::UnconnectedState);
        outcome = runJob(client, request());
        QVERIFY2(outcome && std::holds_alternative<EnginePicture>(*outcome),
                 qPrintable(outcome ? reasonIn(*outcome) : QString()));
        // Two client ids means the new socket came with a new id, while the jobs before the drop
        // shared the first.
        QCOMPARE(comfy.clientIds.size(), 2);
    }
};

// Generates main() to run every private slot of TestEngine. The moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestEngine)
#include "tst_engine.moc"
