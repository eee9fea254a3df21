// The deployment file.
#include "deployment.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::setUp();
    (void)Deployment::fromJson(fuzz::bytes(data, size));
    return 0;
}
