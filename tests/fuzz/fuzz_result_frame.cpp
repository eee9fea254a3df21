// A result frame through the realtime client's own classification: the first byte picks a
// text (JSON) or a binary (MessagePack) frame, the rest is the frame.
#include "fuzzsupport.h"
#include "records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::setUp();
    if (size == 0)
        return 0;
    (void)classifyFrame(fuzz::bytes(data + 1, size - 1), data[0] & 1);
    return 0;
}
