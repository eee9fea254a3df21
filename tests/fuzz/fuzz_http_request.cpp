// The local service's HTTP request reading: the head, then the body, fed in pieces whose
// sizes come from the input's first byte so that every split point gets tried.
#include "fuzzsupport.h"
#include "httprequest.h"

#include <algorithm>
#include <variant>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::setUp();
    if (size == 0)
        return 0;
    const qsizetype piece = 1 + data[0] % 64;
    const QByteArray input = fuzz::bytes(data + 1, size - 1);
    const auto parsed = parseHttpHead(input, 2048);
    const auto *head = std::get_if<HttpHead>(&parsed);
    if (!head)
        return 0;
    auto reader = HttpBodyReader::forHead(*head, 4096);
    auto *body = std::get_if<HttpBodyReader>(&reader);
    if (!body)
        return 0;
    for (qsizetype at = head->size; at < input.size() &&
                                    body->state() == HttpBodyReader::State::NeedMore;
         at += piece)
        body->feed(QByteArrayView(input).sliced(at, std::min(piece, input.size() - at)));
    if (body->body().size() > 4096)
        __builtin_trap();
    return 0;
}
