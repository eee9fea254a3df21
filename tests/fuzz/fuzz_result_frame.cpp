// A result frame as the realtime client reads it: the first byte picks a text (JSON) or a
// binary (MessagePack) frame, the rest is the frame.
#include "fuzzsupport.h"
#include "genericvalue.h"
#include "records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::setUp();
    if (size == 0)
        return 0;
    const QByteArray frame = fuzz::bytes(data + 1, size - 1);
    const auto value = data[0] & 1 ? genericvalue::parseMessagePack(frame)
                                   : genericvalue::parseJson(frame);
    if (const auto *parsed = std::get_if<nlohmann::json>(&value))
        (void)decodeLcmResponse(*parsed);
    return 0;
}
