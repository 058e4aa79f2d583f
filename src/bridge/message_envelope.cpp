#include "bridge/message_envelope.hpp"

#include <array>
#include <charconv>
#include <cstdint>

namespace zv::bridge {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Steps through JSON text without building anything. What it cannot take as
// plainly as the page scripts write it, it refuses, and the caller leaves the
// whole text to the tree reader.
class Scanner {
  public:
    explicit Scanner(std::string_view text) : text_(text) {}

    bool take(char c) {
        skip_space();
        if (at_ == text_.size() || text_[at_] != c) return false;
        ++at_;
        return true;
    }

    bool at_end() {
        skip_space();
        return at_ == text_.size();
    }

    // A string of printable ASCII without escapes, without its quotes.
    std::optional<std::string_view> plain_string() {
        if (!take('"')) return std::nullopt;
        const std::size_t start = at_;
        for (; at_ < text_.size(); ++at_) {
            const auto c = static_cast<unsigned char>(text_[at_]);
            if (c == '"') return text_.substr(start, at_++ - start);
            if (c == '\\' || c < 0x20 || c > 0x7E) return std::nullopt;
        }
        return std::nullopt;
    }

    // An unsigned 32-bit number written as JSON writes one: digits only, no
    // leading zero. A sign, fraction or exponent is left to the tree reader.
    std::optional<std::uint32_t> id() {
        skip_space();
        const std::size_t start = at_;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
        const std::size_t digits = at_ - start;
        if (digits == 0 || digits > 10 || (digits > 1 && text_[start] == '0')) return std::nullopt;
        std::uint64_t value = 0;
        std::from_chars(text_.data() + start, text_.data() + at_, value);
        if (value > 0xFFFFFFFFull) return std::nullopt;
        return static_cast<std::uint32_t>(value);
    }

    // Where one value lies, found by counting brackets outside strings, in a
    // loop (never recursion) whatever the nesting. The value is not checked:
    // the caller parses the extent, and a text that parses there is one whole
    // JSON value, so the extent was right.
    std::optional<std::string_view> value_extent() {
        skip_space();
        const std::size_t start = at_;
        if (at_ == text_.size()) return std::nullopt;
        const char first = text_[at_];
        if (first == '"') {
            if (!skip_string()) return std::nullopt;
        } else if (first == '{' || first == '[') {
            std::size_t depth = 0;
            while (at_ < text_.size()) {
                const char c = text_[at_];
                if (c == '"') {
                    if (!skip_string()) return std::nullopt;
                    continue;
                }
                ++at_;
                if (c == '{' || c == '[') {
                    ++depth;
                } else if ((c == '}' || c == ']') && --depth == 0) {
                    break;
                }
            }
            if (depth != 0) return std::nullopt;
        } else {
            while (at_ < text_.size() && text_[at_] != ',' && text_[at_] != '}' &&
                   !is_space(text_[at_]))
                ++at_;
        }
        return text_.substr(start, at_ - start);
    }

  private:
    void skip_space() {
        while (at_ < text_.size() && is_space(text_[at_])) ++at_;
    }

    // From an opening quote past its closing one.
    bool skip_string() {
        ++at_;
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"') return true;
            if (c == '\\' && at_++ == text_.size()) return false;
        }
        return false;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

enum Field : unsigned {
    Cmd,
    Callback,
    ErrorId,
    PayloadKind,
    PayloadValue,
    Options,
    ViewToken,
    InvokeKey,
    FieldCount
};

constexpr std::array<std::string_view, FieldCount> kFieldNames = {
    "cmd", "callback", "error", "payloadKind", "payload", "options", "viewToken", kInvokeKeyField};

constexpr unsigned bit(Field f) { return 1u << f; }
constexpr unsigned kRequired = bit(Cmd) | bit(Callback) | bit(ErrorId) | bit(InvokeKey);

std::optional<Field> field_named(std::string_view name) {
    for (unsigned f = 0; f < FieldCount; ++f)
        if (kFieldNames[f] == name) return static_cast<Field>(f);
    return std::nullopt;
}

// The options the page scripts send with every call: no headers, and whether
// the request scheme was blocked, which the shell does not read. Any other
// options are parsed.
bool names_no_headers(std::string_view options) {
    Scanner scan(options);
    if (!scan.take('{')) return false;
    if (scan.take('}')) return scan.at_end();
    do {
        const auto name = scan.plain_string();
        if (!name || !scan.take(':')) return false;
        if (*name == "headers") {
            if (!scan.take('[') || !scan.take(']')) return false;
        } else if (*name == "customProtocolIpcBlocked") {
            const auto value = scan.value_extent();
            if (!value || (*value != "true" && *value != "false")) return false;
        } else {
            return false;
        }
    } while (scan.take(','));
    return scan.take('}') && scan.at_end();
}

}  // namespace

std::optional<InvokeRequest> read_message_envelope(std::string_view page_url,
                                                   std::string_view text) {
    // Past this size the tree reader refuses the text as too large.
    if (text.size() > kMaxJsonBytes + kMaxEnvelopeBytes) return std::nullopt;
    Scanner scan(text);
    if (!scan.take('{')) return std::nullopt;
    InvokeRequest out;
    std::optional<std::string_view> payload, options;
    unsigned seen = 0;
    do {
        const auto name = scan.plain_string();
        if (!name || !scan.take(':')) return std::nullopt;
        const auto field = field_named(*name);
        // Other members, and a member named twice, are the tree reader's.
        if (!field || (seen & bit(*field))) return std::nullopt;
        seen |= bit(*field);
        const auto text_into = [&](std::string& member) {
            const auto value = scan.plain_string();
            if (value) member = *value;
            return value.has_value();
        };
        const auto id_into = [&](std::uint32_t& member) {
            const auto value = scan.id();
            if (value) member = *value;
            return value.has_value();
        };
        bool read = false;
        switch (*field) {
            case Cmd:
                read = text_into(out.command_key) && !out.command_key.empty();
                break;
            case Callback:
                read = id_into(out.callback);
                break;
            case ErrorId:
                read = id_into(out.error);
                break;
            case PayloadKind: {
                // A list of bytes is rare enough to leave to the tree reader.
                const auto kind = scan.plain_string();
                read = kind && *kind != "bytes";
                break;
            }
            case PayloadValue:
                read = (payload = scan.value_extent()).has_value();
                break;
            case Options:
                read = (options = scan.value_extent()).has_value();
                break;
            case ViewToken:
                read = text_into(out.view_token);
                break;
            case InvokeKey:
                read = text_into(out.invoke_key);
                break;
            case FieldCount:
                break;
        }
        if (!read) return std::nullopt;
    } while (scan.take(','));
    if (!scan.take('}') || !scan.at_end() || (seen & kRequired) != kRequired) return std::nullopt;

    // The envelope is one level around these, as the tree reader counts.
    if (payload) {
        auto parsed = parse_bounded_json(*payload, "message");
        if (!parsed) return std::nullopt;
        out.payload.json = std::move(*parsed);
    }
    if (options && !names_no_headers(*options)) {
        auto parsed = parse_bounded_json(*options, "message");
        if (!parsed) return std::nullopt;
        auto headers = read_option_headers(*parsed);
        if (!headers) return std::nullopt;
        out.headers = std::move(*headers);
    }
    out.origin_url = std::string(page_url);
    return out;
}

std::expected<InvokeRequest, ReadError> read_posted_message(std::string_view page_url,
                                                            std::string_view text) {
    if (auto read = read_message_envelope(page_url, text)) return std::move(*read);
    return read_posted_message_tree(page_url, text);
}

}  // namespace zv::bridge
