#include "genericvalue.h"

using nlohmann::json;

namespace {

// Builds the DOM like nlohmann's own SAX DOM parser, refusing to open a container past
// the depth limit. Returning false from a SAX event stops the reader at once.
class BoundedDomBuilder
{
public:
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    BoundedDomBuilder(json &root, int maxDepth) : m_dom(root, false), m_maxDepth(maxDepth) {}

    bool null() { return m_dom.null(); }
    bool boolean(bool v) { return m_dom.boolean(v); }
    bool number_integer(number_integer_t v) { return m_dom.number_integer(v); }
    bool number_unsigned(number_unsigned_t v) { return m_dom.number_unsigned(v); }
    bool number_float(number_float_t v, const string_t &s) { return m_dom.number_float(v, s); }
    bool string(string_t &v) { return m_dom.string(v); }
    bool binary(binary_t &v) { return m_dom.binary(v); }
    bool key(string_t &v) { return m_dom.key(v); }
    bool start_object(std::size_t n) { return enter() && m_dom.start_object(n); }
    bool end_object()
    {
        --m_depth;
        return m_dom.end_object();
    }
    bool start_array(std::size_t n) { return enter() && m_dom.start_array(n); }
    bool end_array()
    {
        --m_depth;
        return m_dom.end_array();
    }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &ex)
    {
        m_error = ex.what();
        return false;
    }

    const std::string &error() const { return m_error; }
    bool tooDeep() const { return m_tooDeep; }

private:
    bool enter()
    {
        if (++m_depth > m_maxDepth) {
            m_tooDeep = true;
            return false;
        }
        return true;
    }

    nlohmann::detail::json_sax_dom_parser<json> m_dom;
    int m_maxDepth;
    int m_depth = 0;
    bool m_tooDeep = false;
    std::string m_error;
};

Outcome<json> parse(const QByteArray &bytes, int maxDepth, json::input_format_t format)
{
    json root;
    BoundedDomBuilder builder(root, maxDepth);
    bool ok = false;
    try {
        const auto *begin = reinterpret_cast<const std::uint8_t *>(bytes.constData());
        ok = json::sax_parse(begin, begin + bytes.size(), &builder, format, true);
    } catch (const std::exception &ex) {
        // The DOM builder throws for sizes it cannot represent (a container header claiming
        // more elements than fit in memory).
        return RealtimeError::other(RealtimeError::Kind::Parse, QString::fromUtf8(ex.what()));
    }
    if (builder.tooDeep()) {
        return RealtimeError::other(
            RealtimeError::Kind::Parse,
            QStringLiteral("value nested deeper than %1 levels").arg(maxDepth));
    }
    if (!ok) {
        QString message = QString::fromStdString(builder.error());
        if (message.isEmpty())
            message = QStringLiteral("malformed value");
        return RealtimeError::other(RealtimeError::Kind::Parse, message);
    }
    return root;
}

} // namespace

namespace genericvalue {

Outcome<json> parseJson(const QByteArray &utf8, int maxDepth)
{
    return parse(utf8, maxDepth, json::input_format_t::json);
}

Outcome<json> parseMessagePack(const QByteArray &bytes, int maxDepth)
{
    return parse(bytes, maxDepth, json::input_format_t::msgpack);
}

} // namespace genericvalue
