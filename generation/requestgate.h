#pragma once

#include "records.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>

// The one place that decides which request leaves and when, and that knows, as a fact, which
// requests are on the socket without an answer.
//
// Changes are offered here (a finished snapshot, or word that the stroke in progress moved);
// the newest waiting change replaces an older one. A change passes when
//   - the connection exists (open() was called; its window starts then),
//   - the previous hand-over has been confirmed by the realtime thread, and more than the
//     interval has gone by since the confirmed time (read on this gate's clock once the frame
//     was written to the socket),
//   - fewer than maxUnanswered requests are on the socket without an answer.
// A passed request is handed to the realtime thread to be encoded and sent; it joins the
// record of the current socket. A service answers one socket's requests in order, so each
// answer belongs to the oldest request in the record. A socket that opens starts a new record;
// one that is lost, or a request unanswered past answerTimeout, ends what was in it.
//
// A change of the stroke in progress carries no picture: when it could pass, the gate asks
// for one (Hooks::encodeLive) and passes it when it comes, unless a finished snapshot overtook
// it in the meantime. No picture is encoded that the gate would not pass.
//
// GUI thread. No timers of its own: the owner calls wake() at Hooks::wakeAt's time.
class RequestGate
{
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Clock = std::function<TimePoint()>;

    // What a picture was made from; the caption and the history entry carry it.
    struct Request
    {
        QString prompt;
        double strength = 0;
        qint64 seed = LcmInput::kSeed;
        bool blank = false; // the snapshot was of an empty canvas
        bool operator==(const Request &) const = default;
    };

    struct Options
    {
        std::chrono::milliseconds interval{128};
        int maxUnanswered = 2;
        // Long enough for an engine's first model load; a service has its own, shorter,
        // limits for a job.
        std::chrono::milliseconds answerTimeout{90000};
    };

    struct Hooks
    {
        // Hand the request to the realtime thread; handedOver() confirms it later.
        std::function<void(quint64 id, const Request &request, const QByteArray &jpeg)> pass;
        // Encode the stroke in progress now; liveSnapshotReady() brings it.
        std::function<void()> encodeLive;
        // Requests on the socket went unanswered for answerTimeout; the record is empty now.
        std::function<void()> timedOut;
        // Call wake() at this time (nothing: no wake needed). Replaces any earlier wish.
        std::function<void(std::optional<TimePoint>)> wakeAt;
    };

    RequestGate(Options options, Clock clock, Hooks hooks);

    // A finished snapshot: JPEG bytes.
    void offer(const Request &request, const QByteArray &jpeg);
    // The stroke in progress changed; its picture is encoded only when it can pass.
    void offerLive(const Request &request);
    // The picture encodeLive asked for; empty when there was no stroke to encode.
    void liveSnapshotReady(const QByteArray &jpeg);

    // The connection exists: requests may pass from interval after now.
    void open();
    bool isOpen() const { return m_open; }
    // The connection is gone for good (another service, another key): requests wait for
    // open(). What the old connection had is lost, and the newest request made goes out again
    // on the new one, unless a newer change waits: the picture comes from the new service.
    void close();

    // The realtime thread's word on a passed request: handed to the socket at `at`, or not
    // at all (not encodable, the send failed, or the connection was closed first).
    void handedOver(quint64 id, std::optional<TimePoint> at);
    // An answer (a result or an error frame) came on the socket: the request it answers, or
    // nothing when no request is waiting for one.
    std::optional<Request> answered();
    // A new socket opened: what was unanswered on the old one is lost.
    void socketOpened();
    // The socket is gone: what was handed to it is lost. With resend, the newest lost request
    // is offered again unless a newer change waits.
    void socketLost(bool resend);
    // Offers again the newest request that was lost (timed out or on a lost socket), unless a
    // newer change waits. False when there is none.
    bool resendLost();

    // The time has come that wakeAt asked for (or any time: nothing happens early).
    void wake();

    // Requests handed to the socket that have no answer yet.
    bool awaitingAnswer() const;
    // Requests passed or handed over that have no answer yet (at most maxUnanswered).
    int unanswered() const { return int(m_record.size()); }
    bool hasWaiting() const { return m_waiting.has_value(); }

private:
    struct Waiting
    {
        Request request;
        QByteArray jpeg; // empty: the stroke in progress, to be encoded when it can pass
    };
    struct Entry
    {
        quint64 id = 0;
        Request request;
        QByteArray jpeg; // kept to offer it again if it is lost
        std::optional<TimePoint> handedOverAt;
    };

    bool canPass(TimePoint now) const;
    // A passed request has not been confirmed handed over yet.
    bool awaitingConfirmation() const;
    void passNow(const Request &request, const QByteArray &jpeg);
    // Passes what may pass, ends what timed out, and asks for the next wake. Hooks may call
    // back into the gate: such calls run after the step under way.
    void evaluate();
    void step();
    // Ends every request handed to the socket; the newest becomes m_lost.
    bool loseHandedOver();
    std::optional<TimePoint> nextWake(TimePoint now) const;

    Options m_options;
    Clock m_clock;
    Hooks m_hooks;

    bool m_open = false;
    std::optional<Waiting> m_waiting;
    // The live picture asked for last, until it comes; a finished snapshot offered meanwhile
    // abandons it. Every ask gets exactly one answer, in order: the counts tell an answer to
    // an abandoned ask from the answer to the latest.
    std::optional<Request> m_encoding;
    quint64 m_liveAsked = 0;
    quint64 m_liveAnswered = 0;
    std::deque<Entry> m_record;
    std::optional<TimePoint> m_windowStart; // the last confirmed hand-over, or open()
    std::optional<Waiting> m_lost;          // the newest request that got no answer
    std::optional<Waiting> m_lastPassed;    // the newest request that passed
    quint64 m_nextId = 0;
    std::optional<TimePoint> m_wake;
    bool m_evaluating = false;
    bool m_again = false;
};
