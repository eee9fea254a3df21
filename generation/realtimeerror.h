#pragma once

#include <QString>
#include <nlohmann/json.hpp>

#include <optional>
#include <variant>

// Every failure the realtime client can hand to a result callback. Descriptions never
// carry the service key, the access token or a URL holding the token.
struct RealtimeError
{
    enum class Kind {
        ClosedAbnormally,   // the socket closed with a code other than 1000
        ServiceFailure,     // an "x-fal-error" frame with text "error" and "reason"
        Unauthorized,       // a successful token response that is not UTF-8
        TokenRequestFailed, // the token request got a status outside 200..299
        Network,            // transport failure of the token request or the socket
        Parse,              // an incoming frame is not JSON / MessagePack within our limits
        Decode,             // a result frame does not decode as the result record
        Encode,             // a request could not be encoded
        Configuration,      // an endpoint that cannot be used (bad URL, plain text off loopback)
    };

    Kind kind = Kind::Network;
    int closeCode = 0; // ClosedAbnormally
    QString type;      // ServiceFailure
    QString reason;    // ServiceFailure
    int status = 0;    // TokenRequestFailed
    QString message;   // TokenRequestFailed, Network, Parse, Decode, Encode, Configuration
    std::optional<nlohmann::json> body; // TokenRequestFailed: the body, when it parsed

    static RealtimeError closedAbnormally(int code);
    static RealtimeError serviceFailure(QString type, QString reason);
    static RealtimeError unauthorized();
    static RealtimeError tokenRequestFailed(int status, QString message,
                                            std::optional<nlohmann::json> body);
    static RealtimeError other(Kind kind, QString message);

    // One line, suitable for the console.
    QString description() const;
};

template <typename T> using Outcome = std::variant<T, RealtimeError>;
