#include "jsonparse.h"

namespace {

class DepthCheck final : public nlohmann::json_sax<nlohmann::json>
{
public:
    explicit DepthCheck(int maxDepth) : m_maxDepth(maxDepth) {}

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t &) override { return true; }
    bool string(string_t &) override { return true; }
    bool binary(binary_t &) override { return true; }
    bool start_object(std::size_t) override { return ++m_depth <= m_maxDepth; }
    bool key(string_t &) override { return true; }
    bool end_object() override { return --m_depth >= 0; }
    bool start_array(std::size_t) override { return ++m_depth <= m_maxDepth; }
    bool end_array() override { return --m_depth >= 0; }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override
    {
        return false;
    }

private:
    int m_maxDepth;
    int m_depth = 0;
};

} // namespace

std::optional<nlohmann::json> parseJsonLimited(const QByteArray &text, int maxDepth)
{
    DepthCheck check(maxDepth);
    if (!nlohmann::json::sax_parse(text.begin(), text.end(), &check))
        return std::nullopt;
    nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}
