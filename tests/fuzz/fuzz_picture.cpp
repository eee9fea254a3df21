// Outside bytes to a picture: JPEG and PNG through libjpeg-turbo and libpng.
#include "fuzzsupport.h"
#include "picturedecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::setUp();
    // Small pictures only: the fuzzer finds faults in headers and code paths, not in
    // the time it takes to fill 8192² pixels.
    QString error;
    (void)decodePicture(fuzz::bytes(data, size), &error, 1024);
    return 0;
}
