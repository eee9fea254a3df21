// The local service's reading of a request frame: bounded JSON, the input schema, the sketch.
#include "fuzzsupport.h"
#include "servicerequest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::setUp();
    auto request = readRequest(fuzz::bytes(data, size));
    if (auto *read = std::get_if<EngineRequest>(&request))
        (void)decodeSketch(*read);
    return 0;
}
