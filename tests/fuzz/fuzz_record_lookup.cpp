// The record store's lookup answer, which carries the service key.
#include "fuzzsupport.h"
#include "recordstore.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::setUp();
    (void)RecordStore::parseLookupAnswer(fuzz::bytes(data, size),
                                         QStringLiteral("4E3F9C2A-7B1D-4C8E-9A5F-2D6B8E1C0F37"),
                                         QStringLiteral("local-api-token"));
    return 0;
}
