#pragma once

#include "enginechoice.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <chrono>

class EngineProbe;
class QNetworkAccessManager;
class ServiceKeyStore;
struct EngineProbeResult;

// The Preferences window's backend: what makes the pictures (built-in preview, your own
// engine, the hosted service), edited as a draft and applied without a restart. "Test
// connection" says in plain words what works: the built-in service's state, a probe of the
// engine that tells ComfyUI from an A1111-compatible server and lists its checkpoints, or a
// token request with the hosted service's key (accepted, refused, unreachable). The key
// travels as an argument from the password field to the keychain (ServiceKeyStore) and is
// never held here, shown, printed or written to the settings file.
//
// Thread: GUI thread. The probe, the token request and the keychain are asynchronous; busy
// is true while one runs, and a new action cancels the one under way.
class Preferences : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(Source source READ source WRITE setSource NOTIFY draftChanged)
    Q_PROPERTY(QString engineUrl READ engineUrl WRITE setEngineUrl NOTIFY draftChanged)
    // What the last probe of engineUrl found; Unknown until one found ComfyUI or A1111.
    Q_PROPERTY(Engine engine READ engine NOTIFY draftChanged)
    Q_PROPERTY(QStringList checkpoints READ checkpoints NOTIFY draftChanged)
    Q_PROPERTY(QString checkpoint READ checkpoint WRITE setCheckpoint NOTIFY draftChanged)
    // For a list to pick from: the engine's default first, then the checkpoints.
    Q_PROPERTY(QStringList checkpointChoices READ checkpointChoices NOTIFY draftChanged)
    Q_PROPERTY(
        int checkpointIndex READ checkpointIndex WRITE setCheckpointIndex NOTIFY draftChanged)
    Q_PROPERTY(int steps READ steps WRITE setSteps NOTIFY draftChanged)
    Q_PROPERTY(double cfg READ cfg WRITE setCfg NOTIFY draftChanged)
    Q_PROPERTY(QString workflowFile READ workflowFile WRITE setWorkflowFile NOTIFY draftChanged)
    Q_PROPERTY(QString tokenBaseUrl READ tokenBaseUrl WRITE setTokenBaseUrl NOTIFY draftChanged)
    Q_PROPERTY(QString gatewayDomain READ gatewayDomain WRITE setGatewayDomain NOTIFY draftChanged)
    Q_PROPERTY(
        QString realtimeBaseUrl READ realtimeBaseUrl WRITE setRealtimeBaseUrl NOTIFY draftChanged)
    // The draft differs from what is applied.
    Q_PROPERTY(bool modified READ isModified NOTIFY draftChanged)
    Q_PROPERTY(bool hasKey READ hasKey NOTIFY keyChanged)
    Q_PROPERTY(bool keySessionOnly READ isKeySessionOnly NOTIFY keyChanged)
    Q_PROPERTY(bool recordProvidesKey READ recordProvidesKey NOTIFY draftChanged)
    Q_PROPERTY(bool busy READ isBusy NOTIFY verdictChanged)
    // The outcome of the last test or apply, one line; Verdict says how it reads.
    Q_PROPERTY(QString message READ message NOTIFY verdictChanged)
    Q_PROPERTY(Verdict verdict READ verdict NOTIFY verdictChanged)

public:
    enum class Source { Preview, OwnEngine, Hosted };
    Q_ENUM(Source)
    enum class Engine { Unknown, ComfyUi, A1111 };
    Q_ENUM(Engine)
    enum class Verdict { None, Busy, Works, Fails };
    Q_ENUM(Verdict)

    struct Setup
    {
        EngineChoice defaults;           // what the deployment pre-fills
        ServiceKeyStore *keys = nullptr; // outlives the backend
        bool recordProvidesKey = false;  // the deployment's record gives a hosted key
        QString applicationId;           // for the token request
        std::chrono::milliseconds probeTimeout{5000};
        std::chrono::milliseconds tokenTimeout{15000};
    };

    explicit Preferences(Setup setup, QObject *parent = nullptr);
    ~Preferences() override;

    // What is in force: the settings file's choice over the deployment's.
    const EngineChoice &applied() const { return m_applied; }
    const EngineChoice &draft() const { return m_draft; }

    // The built-in service's state in plain words, from whoever runs it; `works` false when it
    // is not listening.
    void setBuiltInStatus(bool works, const QString &line);

    // Starts the draft again from what is applied, and clears the message.
    Q_INVOKABLE void revert();
    // `typedKey`: what the key field holds; empty to test the kept key.
    Q_INVOKABLE void testConnection(const QString &typedKey);
    // Checks the draft (probing the engine when it was not told apart yet, reading the
    // workflow file), keeps a typed key, saves, and emits choiceApplied.
    Q_INVOKABLE void apply(const QString &typedKey);
    Q_INVOKABLE void removeKey();
    // A local file chosen in a file dialog.
    Q_INVOKABLE void chooseWorkflow(const QUrl &file);

    Source source() const { return Source(m_draft.source); }
    void setSource(Source source);
    QString engineUrl() const { return m_engineUrlText; }
    void setEngineUrl(const QString &url);
    Engine engine() const { return Engine(m_draft.engine); }
    QStringList checkpoints() const { return m_checkpoints; }
    QString checkpoint() const { return m_draft.checkpoint; }
    void setCheckpoint(const QString &checkpoint);
    QStringList checkpointChoices() const;
    int checkpointIndex() const { return int(m_checkpoints.indexOf(m_draft.checkpoint)) + 1; }
    void setCheckpointIndex(int index);
    int steps() const { return m_draft.steps; }
    void setSteps(int steps);
    double cfg() const { return m_draft.cfg; }
    void setCfg(double cfg);
    QString workflowFile() const { return m_draft.workflowFile; }
    void setWorkflowFile(const QString &path);
    QString tokenBaseUrl() const { return m_tokenBaseUrlText; }
    void setTokenBaseUrl(const QString &url);
    QString gatewayDomain() const { return m_draft.gatewayDomain; }
    void setGatewayDomain(const QString &domain);
    QString realtimeBaseUrl() const { return m_realtimeBaseUrlText; }
    void setRealtimeBaseUrl(const QString &url);
    bool isModified() const { return !(m_draft == m_applied); }

    bool hasKey() const;
    bool isKeySessionOnly() const;
    // The draft's hosts are the deployment's, whose record gives the key: none need be typed.
    bool recordProvidesKey() const;

    bool isBusy() const { return m_verdict == Verdict::Busy; }
    QString message() const { return m_message; }
    Verdict verdict() const { return m_verdict; }

signals:
    void draftChanged();
    void keyChanged();
    void verdictChanged();
    // The new choice is saved; the application switches to it.
    void choiceApplied(const EngineChoice &choice);
    // The hosted key was replaced or removed: a session using it needs the new one.
    void hostedKeyChanged();

private:
    void edit(const std::function<void(EngineChoice &)> &change);
    void editAddress(QString &text, QUrl EngineChoice::*address, const QString &url);
    void say(Verdict verdict, const QString &message);
    // Probes the draft's engine; `then` runs with the result unless a newer action came.
    void probe(std::function<void(const EngineProbeResult &)> then);
    void took(const EngineProbeResult &result);
    void testHosted(const QString &key);
    void finishApply(const QString &typedKey);
    void save(const QString &note);

    Setup m_setup;
    EngineChoice m_applied;
    EngineChoice m_draft;
    // The addresses as typed: a half-typed URL is not a QUrl yet, and one read back from a
    // QUrl would rewrite what is being typed ("http://1" reads back as "http://0.0.0.1").
    QString m_engineUrlText;
    QString m_tokenBaseUrlText;
    QString m_realtimeBaseUrlText;
    QStringList m_checkpoints;
    QUrl m_probedUrl; // the URL the engine field was told apart at
    bool m_builtInWorks = true;
    QString m_builtInLine;
    Verdict m_verdict = Verdict::None;
    QString m_message;
    quint64 m_action = 0; // the newest test or apply; older results are dropped
    EngineProbe *m_probe;
    QNetworkAccessManager *m_network;
};
