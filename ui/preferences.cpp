/*
 * Backs the Preferences window: it keeps the applied EngineChoice and an editable draft, turns the
 * window's edits into draft changes, and reports each test or apply as one Verdict and message
 * through say(). Every user action bumps m_action, and each asynchronous step (engine probe,
 * keychain read, store or remove, token request) captures that number and drops its result when a
 * newer action has come. Applying runs apply, then an optional probe, then finishApply, then an
 * optional key store, and ends in save, which writes the draft, makes it the applied choice and
 * emits choiceApplied.
 */
#include "preferences.h"

#include "engineprobe.h"
#include "enginesettings.h"
#include "servicekey.h"
#include "tokenrequest.h"

#include <QNetworkAccessManager>
#include <QPointer>

// The casts between the Preferences and EngineChoice enums rely on equal numbering; these checks
// pin the last value of each Preferences enum to its counterpart.
static_assert(int(Preferences::Source::Hosted) == int(EngineChoice::Source::Hosted));
static_assert(int(Preferences::Engine::A1111) == int(EngineChoice::Engine::A1111));

namespace {

// "rest.example.com", "127.0.0.1:9123": where a request goes, without the scheme.
QString hostOf(const QUrl &url)
{
    // A URL without a host is shown whole, minus user info, so the message still names what was
    // typed.
    if (url.host().isEmpty())
        return url.toString(QUrl::RemoveUserInfo);
    return url.port() < 0 ? url.host() : QStringLiteral("%1:%2").arg(url.host()).arg(url.port());
}

QString describe(const EngineChoice &choice)
{
    switch (choice.source) {
    case EngineChoice::Source::Preview:
        return QStringLiteral("the built-in preview renderer (not an AI model)");
    case EngineChoice::Source::OwnEngine:
        return QStringLiteral("%1 at %2")
            .arg(choice.engine == EngineChoice::Engine::ComfyUi
                     ? QStringLiteral("ComfyUI")
                     : QStringLiteral("the A1111-compatible server"),
                 choice.engineUrl.toString(QUrl::RemoveUserInfo));
    case EngineChoice::Source::Hosted:
        return QStringLiteral("the hosted service at %1").arg(hostOf(choice.tokenBaseUrl));
    }
    // Reached only for a value outside the enum.
    return {};
}

} // namespace

Preferences::Preferences(Setup setup, QObject *parent)
    : QObject(parent), m_setup(std::move(setup)), m_applied(EngineChoice::load(m_setup.defaults)),
      m_probe(new EngineProbe(this)), m_network(new QNetworkAccessManager(this))
{
    // keys is dereferenced without checks by hasKey, testConnection, finishApply and removeKey.
    Q_ASSERT(m_setup.keys);
    revert();
}

Preferences::~Preferences() = default;

void Preferences::setBuiltInStatus(bool works, const QString &line)
{
    m_builtInWorks = works;
    m_builtInLine = line;
}

void Preferences::revert()
{
    // Dropping any result still on its way, since it belongs to the draft being thrown away.
    ++m_action;
    m_draft = m_applied;
    m_engineUrlText = m_draft.engineUrl.toString();
    m_tokenBaseUrlText = m_draft.tokenBaseUrl.toString();
    m_realtimeBaseUrlText = m_draft.realtimeBaseUrl.toString();
    // What was applied was told apart when it was applied.
    m_probedUrl = m_draft.engine == EngineChoice::Engine::Unknown ? QUrl() : m_draft.engineUrl;
    // The picker must list the applied checkpoint, so a list lacking it becomes that one name; a
    // list that has it is kept from the last probe.
    if (m_draft.checkpoint.isEmpty())
        m_checkpoints.clear();
    else if (!m_checkpoints.contains(m_draft.checkpoint))
        m_checkpoints = QStringList{m_draft.checkpoint};
    emit draftChanged();
    emit keyChanged();
    say(Verdict::None, QString());
}

// Emits draftChanged only when the change alters the draft; callers that also change typed text
// emit it themselves.
void Preferences::edit(const std::function<void(EngineChoice &)> &change)
{
    const EngineChoice before = m_draft;
    change(m_draft);
    if (m_draft == before)
        return;
    emit draftChanged();
}

void Preferences::say(Verdict verdict, const QString &message)
{
    // Repeating the same verdict and message emits nothing.
    if (verdict == m_verdict && message == m_message)
        return;
    m_verdict = verdict;
    m_message = message;
    emit verdictChanged();
}

void Preferences::setSource(Source source)
{
    if (EngineChoice::Source(source) == m_draft.source)
        return;
    // What was said was about the other choice.
    ++m_action;
    edit([source](EngineChoice &c) { c.source = EngineChoice::Source(source); });
    say(Verdict::None, QString());
}

void Preferences::setEngineUrl(const QString &text)
{
    if (text == m_engineUrlText)
        return;
    m_engineUrlText = text;
    // A trimmed copy is parsed; the untrimmed text stays as typed.
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    edit([&](EngineChoice &c) {
        c.engineUrl = url;
        // Another address may answer with another engine.
        if (url != m_probedUrl)
            c.engine = EngineChoice::Engine::Unknown;
    });
    emit draftChanged();
}

void Preferences::setCheckpoint(const QString &checkpoint)
{
    edit([&](EngineChoice &c) { c.checkpoint = checkpoint; });
}

QStringList Preferences::checkpointChoices() const
{
    // Entry 0 stands for no checkpoint, so m_checkpoints[i] sits at i + 1, matching
    // checkpointIndex.
    return QStringList{QStringLiteral("The first ComfyUI lists")} + m_checkpoints;
}

void Preferences::setCheckpointIndex(int index)
{
    // With m_checkpoints {"a", "b"}, index 2 picks "b"; index 0 or one out of range clears the
    // checkpoint.
    setCheckpoint(index >= 1 && index <= m_checkpoints.size() ? m_checkpoints[index - 1]
                                                              : QString());
}

void Preferences::setSteps(int steps)
{
    edit([steps](EngineChoice &c) { c.steps = steps; });
}

void Preferences::setCfg(double cfg)
{
    edit([cfg](EngineChoice &c) { c.cfg = cfg; });
}

void Preferences::setWorkflowFile(const QString &path)
{
    edit([&](EngineChoice &c) { c.workflowFile = path.trimmed(); });
}

void Preferences::chooseWorkflow(const QUrl &file)
{
    // A URL that is not a local file clears the workflow path.
    setWorkflowFile(file.isLocalFile() ? file.toLocalFile() : QString());
}

// An address field keeps its text as typed; the draft holds what that text reads as.
void Preferences::editAddress(QString &text, QUrl EngineChoice::*address, const QString &url)
{
    if (url == text)
        return;
    text = url;
    edit([&](EngineChoice &c) { c.*address = QUrl(url.trimmed(), QUrl::StrictMode); });
    // Emitted even when the parsed URL is unchanged, because the typed text changed.
    emit draftChanged();
}

void Preferences::setTokenBaseUrl(const QString &url)
{
    editAddress(m_tokenBaseUrlText, &EngineChoice::tokenBaseUrl, url);
}

void Preferences::setGatewayDomain(const QString &domain)
{
    edit([&](EngineChoice &c) { c.gatewayDomain = domain.trimmed(); });
}

void Preferences::setRealtimeBaseUrl(const QString &url)
{
    editAddress(m_realtimeBaseUrlText, &EngineChoice::realtimeBaseUrl, url);
}

bool Preferences::hasKey() const
{
    return m_setup.keys->hasKey();
}

bool Preferences::recordProvidesKey() const
{
    // The deployment's key goes to the deployment's hosts only, never to others typed here.
    const EngineChoice &d = m_setup.defaults;
    // Any edit to these three host fields turns the deployment's key off for this draft.
    return m_setup.recordProvidesKey && m_draft.tokenBaseUrl == d.tokenBaseUrl &&
           m_draft.gatewayDomain == d.gatewayDomain && m_draft.realtimeBaseUrl == d.realtimeBaseUrl;
}

bool Preferences::isKeySessionOnly() const
{
    return m_setup.keys->isSessionOnly();
}

void Preferences::probe(std::function<void(const EngineProbeResult &)> then)
{
    const quint64 action = m_action;
    const QUrl url = m_draft.engineUrl;
    // Only one handler listens at a time; a probe started earlier no longer reaches its old
    // handler.
    m_probe->disconnect(this);
    connect(m_probe, &EngineProbe::finished, this,
            [this, action, url, then = std::move(then)](const EngineProbeResult &result) {
                // Disconnecting here keeps a later finished from running this handler again.
                m_probe->disconnect(this);
                // Dropped when a newer action came or the address was edited while the probe ran.
                if (action != m_action || url != m_draft.engineUrl)
                    return;
                took(result);
                then(result);
            });
    m_probe->probe(url, m_setup.probeTimeout);
}

void Preferences::took(const EngineProbeResult &result)
{
    using Kind = EngineProbeResult::Kind;
    const EngineChoice::Engine found = result.kind == Kind::ComfyUi ? EngineChoice::Engine::ComfyUi
                                       : result.kind == Kind::A1111 ? EngineChoice::Engine::A1111
                                                                    : EngineChoice::Engine::Unknown;
    // Only a recognised engine marks its URL as told apart; apply then skips probing it again.
    m_probedUrl = found == EngineChoice::Engine::Unknown ? QUrl() : m_draft.engineUrl;
    // Only ComfyUI lists checkpoints; any other result empties the list.
    m_checkpoints = found == EngineChoice::Engine::ComfyUi ? result.models : QStringList();
    // A chosen checkpoint the engine does not list stays shown as chosen; the test says so.
    if (found == EngineChoice::Engine::ComfyUi && !m_draft.checkpoint.isEmpty() &&
        !m_checkpoints.contains(m_draft.checkpoint))
        m_checkpoints.append(m_draft.checkpoint);
    edit([found](EngineChoice &c) { c.engine = found; });
    emit draftChanged();
}

void Preferences::testConnection(const QString &typedKey)
{
    // Preview also bumps the action, so a test still running for another source is dropped.
    const quint64 action = ++m_action;
    switch (m_draft.source) {
    case EngineChoice::Source::Preview:
        if (m_builtInWorks)
            say(Verdict::Works,
                QStringLiteral("The built-in preview renderer works, with nothing to set up. It "
                               "keeps your lines and colours; it is not an AI model."));
        else
            say(Verdict::Fails, m_builtInLine);
        return;
    case EngineChoice::Source::OwnEngine: {
        if (const QString problem = EngineChoice::engineUrlProblem(m_draft.engineUrl);
            !problem.isEmpty()) {
            say(Verdict::Fails, problem);
            return;
        }
        say(Verdict::Busy, QStringLiteral("Asking %1…").arg(m_draft.engineUrl.toString()));
        probe([this](const EngineProbeResult &result) {
            using Kind = EngineProbeResult::Kind;
            if (result.kind != Kind::ComfyUi && result.kind != Kind::A1111) {
                say(Verdict::Fails, result.summary);
                return;
            }
            // took() kept the unlisted checkpoint in the list for display; the test still reports
            // it as missing.
            if (result.kind == Kind::ComfyUi && !m_draft.checkpoint.isEmpty() &&
                !result.models.contains(m_draft.checkpoint)) {
                say(Verdict::Fails, QStringLiteral("%1, but none named %2")
                                        .arg(result.summary, m_draft.checkpoint));
                return;
            }
            say(Verdict::Works, result.summary);
        });
        return;
    }
    case EngineChoice::Source::Hosted:
        if (const QString problem = m_draft.problem(); !problem.isEmpty()) {
            say(Verdict::Fails, problem);
            return;
        }
        // A typed key is tested as is and not stored; only apply keeps it.
        if (!typedKey.trimmed().isEmpty()) {
            testHosted(typedKey.trimmed());
            return;
        }
        if (!m_setup.keys->hasKey()) {
            say(Verdict::Fails, recordProvidesKey()
                                    ? QStringLiteral("This deployment fetches its key by itself; "
                                                     "type a key to test one of your own")
                                    : QStringLiteral("Enter your service key first"));
            return;
        }
        say(Verdict::Busy, QStringLiteral("Reading the key from the keychain…"));
        // The guard drops the answer if this object was destroyed meanwhile; the action check
        // drops it if the user moved on.
        m_setup.keys->read([this, guard = QPointer<Preferences>(this),
                            action](const std::optional<QString> &key, ServiceKeyStore::Kept,
                                    const QString &problem) {
            if (!guard || action != m_action)
                return;
            if (!key) {
                say(Verdict::Fails,
                    QStringLiteral("The kept key cannot be read: ") +
                        (problem.isEmpty() ? QStringLiteral("it is gone") : problem));
                return;
            }
            testHosted(*key);
        });
        return;
    }
}

void Preferences::testHosted(const QString &key)
{
    // Takes the current action without bumping it, so a test that first read the kept key stays
    // the newest action.
    const quint64 action = m_action;
    const QString host = hostOf(m_draft.tokenBaseUrl);
    say(Verdict::Busy, QStringLiteral("Asking %1 for a token…").arg(host));
    TokenRequest request;
    request.restBase = m_draft.tokenBaseUrl;
    request.credentials = key;
    request.applicationId = m_setup.applicationId;
    request.timeout = m_setup.tokenTimeout;
    requestToken(m_network, request, this, [this, action, host](Outcome<QString> outcome) {
        if (action != m_action)
            return;
        if (std::holds_alternative<QString>(outcome)) {
            say(Verdict::Works,
                QStringLiteral("The hosted service at %1 accepted the key").arg(host));
            return;
        }
        const RealtimeError &error = std::get<RealtimeError>(outcome);
        // 401 and 403 read as a refused key, other statuses as a service error; other error kinds
        // mean the host was not reached.
        if (error.kind == RealtimeError::Kind::TokenRequestFailed &&
            (error.status == 401 || error.status == 403))
            say(Verdict::Fails, QStringLiteral("The hosted service at %1 refused the key (HTTP "
                                               "%2: %3)")
                                    .arg(host)
                                    .arg(error.status)
                                    .arg(error.message));
        else if (error.kind == RealtimeError::Kind::TokenRequestFailed)
            say(Verdict::Fails, QStringLiteral("The hosted service at %1 answered with an error "
                                               "(HTTP %2: %3)")
                                    .arg(host)
                                    .arg(error.status)
                                    .arg(error.message));
        else
            say(Verdict::Fails, QStringLiteral("Cannot reach the hosted service at %1: %2")
                                    .arg(host, error.message));
    });
}

void Preferences::apply(const QString &typedKey)
{
    ++m_action;
    // A probe is needed when the engine is unknown or was told apart at another address than the
    // one now in the draft.
    if (m_draft.source == EngineChoice::Source::OwnEngine &&
        (m_draft.engine == EngineChoice::Engine::Unknown || m_probedUrl != m_draft.engineUrl)) {
        if (const QString problem = EngineChoice::engineUrlProblem(m_draft.engineUrl);
            !problem.isEmpty()) {
            say(Verdict::Fails, problem);
            return;
        }
        say(Verdict::Busy, QStringLiteral("Asking %1 which engine it is…")
                               .arg(m_draft.engineUrl.toString(QUrl::RemoveUserInfo)));
        probe([this, typedKey](const EngineProbeResult &result) {
            // took() has already run for this result, so an engine still Unknown means the probe
            // recognised nothing.
            if (m_draft.engine == EngineChoice::Engine::Unknown) {
                say(Verdict::Fails, result.summary);
                return;
            }
            finishApply(typedKey);
        });
        return;
    }
    finishApply(typedKey);
}

void Preferences::finishApply(const QString &typedKey)
{
    // Checks run in order: draft problems, then the workflow file, then the key; the first failure
    // stops the apply.
    if (const QString problem = m_draft.problem(); !problem.isEmpty()) {
        say(Verdict::Fails, problem);
        return;
    }
    if (m_draft.source == EngineChoice::Source::OwnEngine &&
        m_draft.engine == EngineChoice::Engine::ComfyUi && !m_draft.workflowFile.isEmpty()) {
        // A few MiB at most, read once when applied; the service reads it again at its start.
        const auto workflow = loadWorkflowFile(m_draft.workflowFile);
        // The loaded workflow is discarded; only its failure matters here.
        if (const auto *problem = std::get_if<QString>(&workflow)) {
            say(Verdict::Fails, *problem);
            return;
        }
    }
    // Preview and own engine need no key, so they save at once.
    if (m_draft.source != EngineChoice::Source::Hosted) {
        save(QString());
        return;
    }
    const QString key = typedKey.trimmed();
    if (key.isEmpty()) {
        // With no typed key, applying works if a key is kept or the deployment's record provides
        // one.
        if (!m_setup.keys->hasKey() && !recordProvidesKey()) {
            say(Verdict::Fails, QStringLiteral("Enter your service key"));
            return;
        }
        save(QString());
        return;
    }
    // The store is asynchronous, so the current action is captured to detect a newer one when it
    // answers.
    const quint64 action = m_action;
    say(Verdict::Busy, QStringLiteral("Keeping the key in the keychain…"));
    m_setup.keys->store(key, [this, guard = QPointer<Preferences>(this),
                              action](ServiceKeyStore::Kept kept, const QString &problem) {
        if (!guard)
            return;
        // Both signals go out even for a stale action, since the keychain did change.
        emit keyChanged();
        emit hostedKeyChanged();
        if (action != m_action)
            return;
        // A session-only key still saves the choice; the note starting with a space follows the
        // message's sentence.
        save(kept == ServiceKeyStore::Kept::SessionOnly
                 ? QStringLiteral(" The key is not remembered: no keychain took it (%1); it is "
                                  "used until Sketchmind quits.")
                       .arg(problem)
                 : QString());
    });
}

void Preferences::save(const QString &note)
{
    // m_applied changes only after the file is written, so a failed write leaves the draft
    // modified.
    if (!m_draft.save()) {
        say(Verdict::Fails, QStringLiteral("The settings file cannot be written"));
        return;
    }
    m_applied = m_draft;
    // The draft now equals the applied choice, so modified turns false.
    emit draftChanged();
    say(Verdict::Works,
        QStringLiteral("Pictures now come from %1.").arg(describe(m_applied)) + note);
    emit choiceApplied(m_applied);
}

void Preferences::removeKey()
{
    const quint64 action = ++m_action;
    say(Verdict::Busy, QStringLiteral("Removing the key…"));
    m_setup.keys->remove([this, guard = QPointer<Preferences>(this),
                          action](const QString &problem) {
        if (!guard)
            return;
        // The keychain state changed whatever the outcome, so these go out before the stale check.
        emit keyChanged();
        emit hostedKeyChanged();
        if (action != m_action)
            return;
        // An empty problem means the keychain deleted its copy too.
        if (problem.isEmpty())
            say(Verdict::Works, QStringLiteral("The key is removed"));
        else
            say(Verdict::Fails, QStringLiteral("The key is forgotten here, but the keychain could "
                                               "not delete its copy: ") +
                                    problem);
    });
}
