// Outside bytes to a picture: JPEG through libjpeg-turbo, PNG through Qt and libpng, within
// the same budget as the application's (8192 pixels a side, 64 MiB of pixels, 100 scans).
// scripts/fuzz.sh gives each input 3 seconds: a picture that decodes slower within the
// budget is a finding too.
#include "fuzzsupport.h"
#include "picturedecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::setUp();
    QString error;
    const QByteArray bytes = fuzz::bytes(data, size);
    const std::optional<QImage> whole = decodePicture(bytes, &error, PictureBudget{});
    // The scaled decode of a square on screen, for a fifth of the inputs.
    if (size % 5 == 0) {
        const std::optional<QImage> scaled = decodePicture(bytes, &error, PictureBudget{}, 48);
        if (bool(scaled) != bool(whole))
            __builtin_trap();
    }
    return 0;
}
