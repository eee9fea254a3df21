#include "jsonparse.h"

#include <vector>

using nlohmann::json;

namespace {

// Builds the value from nlohmann's SAX events (its public interface), refusing to open a
// container past the depth limit. Returning false from an event stops the reader at once.
class BoundedBuilder
{
public:
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    BoundedBuilder(json &root, const JsonLimits &limits)
        : m_root(root), m_maxDepth(limits.maxDepth), m_valuesLeft(limits.maxValues)
    {}

    bool null() { return add(nullptr) != nullptr; }
    bool boolean(bool v) { return add(v) != nullptr; }
    bool number_integer(number_integer_t v) { return add(v) != nullptr; }
    bool number_unsigned(number_unsigned_t v) { return add(v) != nullptr; }
    bool number_float(number_float_t v, const string_t &) { return add(v) != nullptr; }
    bool string(string_t &v) { return add(std::move(v)) != nullptr; }
    bool binary(binary_t &v) { return add(json::binary(std::move(v))) != nullptr; }
    bool key(string_t &v)
    {
        m_key = std::move(v);
        return true;
    }
    bool start_object(std::size_t) { return open(json::object()); }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(json::array()); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string &, const json::exception &ex)
    {
        m_error = QString::fromUtf8(ex.what());
        return false;
    }

    const QString &error() const { return m_error; }
    bool tooDeep() const { return m_tooDeep; }
    bool tooMany() const { return m_tooMany; }

private:
    // Where the value lands: the root, the end of the open array, or the open object's key
    // (a repeated key keeps the last value, as nlohmann's own parser does).
    json *add(json &&value)
    {
        if (m_valuesLeft-- <= 0) {
            m_tooMany = true;
            return nullptr;
        }
        if (m_open.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        json &parent = *m_open.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        json &slot = parent[m_key];
        slot = std::move(value);
        return &slot;
    }

    bool open(json &&container)
    {
        if (int(m_open.size()) >= m_maxDepth) {
            m_tooDeep = true;
            return false;
        }
        json *added = add(std::move(container));
        if (!added)
            return false;
        m_open.push_back(added);
        return true;
    }

    bool close()
    {
        if (m_open.empty())
            return false;
        m_open.pop_back();
        return true;
    }

    json &m_root;
    int m_maxDepth;
    qsizetype m_valuesLeft;
    std::vector<json *> m_open;
    string_t m_key;
    bool m_tooDeep = false;
    bool m_tooMany = false;
    QString m_error;
};

// Char: std::uint8_t for UTF-8 text and MessagePack, char16_t for UTF-16 text (nlohmann reads
// it through its wide-string adapter, a few characters at a time).
template <typename Char>
std::optional<json> parse(const Char *begin, const Char *end, const JsonLimits &limits,
                          json::input_format_t format, QString *error)
{
    json root;
    BoundedBuilder builder(root, limits);
    bool ok = false;
    QString reason;
    try {
        ok = json::sax_parse(begin, end, &builder, format, true);
        if (builder.tooDeep())
            reason = QStringLiteral("value nested deeper than %1 levels").arg(limits.maxDepth);
        else if (builder.tooMany())
            reason = QStringLiteral("more than %1 values").arg(limits.maxValues);
        else if (!ok)
            reason = builder.error().isEmpty() ? QStringLiteral("malformed value")
                                               : builder.error();
    } catch (const std::exception &ex) {
        // Sizes that cannot be represented (a container header claiming more elements than
        // fit in memory) throw.
        ok = false;
        reason = QString::fromUtf8(ex.what());
    }
    if (ok)
        return root;
    if (error)
        *error = reason;
    return std::nullopt;
}

std::optional<json> parse(const QByteArray &bytes, const JsonLimits &limits,
                          json::input_format_t format, QString *error)
{
    const auto *begin = reinterpret_cast<const std::uint8_t *>(bytes.constData());
    return parse(begin, begin + bytes.size(), limits, format, error);
}

} // namespace

std::optional<json> parseJsonLimited(const QByteArray &text, int maxDepth, QString *error)
{
    return parse(text, JsonLimits{maxDepth}, json::input_format_t::json, error);
}

std::optional<json> parseJsonLimited(const QByteArray &text, const JsonLimits &limits,
                                     QString *error)
{
    return parse(text, limits, json::input_format_t::json, error);
}

std::optional<json> parseJsonLimited(QStringView text, const JsonLimits &limits, QString *error)
{
    const auto *begin = reinterpret_cast<const char16_t *>(text.utf16());
    return parse(begin, begin + text.size(), limits, json::input_format_t::json, error);
}

std::optional<json> parseMessagePackLimited(const QByteArray &bytes, int maxDepth, QString *error)
{
    return parse(bytes, JsonLimits{maxDepth}, json::input_format_t::msgpack, error);
}
