// The token request's answer: the first two bytes pick the HTTP status, the rest is the body.
#include "fuzzsupport.h"
#include "tokenrequest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::setUp();
    if (size < 2)
        return 0;
    const int status = 100 + (data[0] << 8 | data[1]) % 500;
    const QString credentials = QStringLiteral("fuzz-key:secret");
    const Outcome<QString> outcome =
        tokenFromAnswer(status, fuzz::bytes(data + 2, size - 2), credentials);
    // A service that echoes the key must not get it into an error line.
    if (const auto *error = std::get_if<RealtimeError>(&outcome);
        error && error->description().contains(credentials))
        __builtin_trap();
    return 0;
}
