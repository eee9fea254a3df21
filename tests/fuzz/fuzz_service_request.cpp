// The local service's reading of a request frame: bounded JSON, the input schema, the sketch.
#include "fuzzsupport.h"
#include "servicerequest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::setUp();
    (void)readRequest(fuzz::bytes(data, size));
    return 0;
}
