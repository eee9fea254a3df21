// The local service's reading of a request frame: JSON, the input schema, the sketch.
#include "fuzzsupport.h"
#include "servicerequest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::setUp();
    const nlohmann::json value = parseRequestFrame(fuzz::bytes(data, size));
    if (requestProblem(value))
        return 0;
    (void)decodeSketch(value.at("image_url").get<std::string>());
    return 0;
}
