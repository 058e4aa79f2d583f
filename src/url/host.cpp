/*
 * Turns the host part of a URL into its canonical text, appended to the caller's string.
 * append_host picks the route: a bracketed host goes through the IPv6 parser and writer, an opaque
 * one is checked and percent-encoded, and anything else is a domain. A domain is first tried in a
 * cheap ASCII pass straight into the output; if that declines, it is percent-decoded, repaired as
 * UTF-8 and given to domain_to_ascii. Both domain routes end in finish_domain, which replaces a
 * name with a numeric last label by a dotted IPv4 address.
 */
#include "url/host.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <utility>

#include "url/percent_encoding.hpp"
#include "url/url.hpp"

namespace zv::url {
namespace {

// Values above 2^32 all fail the same way, so accumulation saturates here instead of
// overflowing on long digit strings.
constexpr std::uint64_t kTooBig = (std::uint64_t{1} << 32) + 1;

struct Ipv4Number {
    std::uint64_t value;
};

// Parses one IPv4 part; nullopt when it is not a number in its radix.
std::optional<Ipv4Number> parse_ipv4_number(std::string_view input) {
    // An empty part, as in "1..2", is an error and not a zero.
    if (input.empty()) return std::nullopt;
    unsigned radix = 10;
    // The prefix comes off before the digits are read, so a bare "0x" has none left and yields 0.
    // A lone "0" is too short for either prefix and stays decimal.
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (char c : input) {
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = unsigned(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = unsigned(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = unsigned(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        // "08" fails here, since 8 is no octal digit; there is no falling back to decimal.
        if (digit >= radix) return std::nullopt;
        value = value * radix + digit;
        if (value > kTooBig) value = kTooBig;
    }
    return Ipv4Number{value};
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Non-digits hold -1, so callers test the sign; both letter cases map to 10 to 15.
constexpr std::array<std::int8_t, 256> build_hex_table() {
    std::array<std::int8_t, 256> table{};
    table.fill(-1);
    for (int c = 0; c < 10; ++c) table['0' + c] = std::int8_t(c);
    for (int c = 0; c < 6; ++c) table['a' + c] = table['A' + c] = std::int8_t(10 + c);
    return table;
}

constexpr auto kHexValue = build_hex_table();

// Without the cast, a signed char from 0x80 up would index before the table.
int hex_digit(char c) { return kHexValue[static_cast<unsigned char>(c)]; }

}  // namespace

namespace {

// Separate bits, so that one table byte answers for hosts and for domains.
constexpr std::uint8_t kForbiddenHost = 1;
constexpr std::uint8_t kForbiddenDomain = 2;

constexpr std::array<std::uint8_t, 256> build_forbidden_table() {
    std::array<std::uint8_t, 256> table{};
    // The length is given because the list begins with a NUL, where a plain C string would end.
    for (unsigned char c : std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17)) {
        table[c] = kForbiddenHost | kForbiddenDomain;
    }
    // From here on only the domain bit is set: the other control characters, "%" and DEL are
    // refused in a domain but pass the host check.
    for (int c = 0; c <= 0x1F; ++c) table[c] |= kForbiddenDomain;
    table['%'] |= kForbiddenDomain;
    table[0x7F] |= kForbiddenDomain;
    return table;
}

constexpr auto kForbidden = build_forbidden_table();

}  // namespace

bool is_forbidden_host_code_point(unsigned char c) { return (kForbidden[c] & kForbiddenHost) != 0; }

bool is_forbidden_domain_code_point(unsigned char c) {
    return (kForbidden[c] & kForbiddenDomain) != 0;
}

bool ends_in_a_number(std::string_view domain) {
    if (domain.empty()) return false;
    // One trailing dot is ignored, so "1.2.3.4." still counts as numeric; a second one leaves an
    // empty last label, which does not.
    if (domain.back() == '.') {
        domain.remove_suffix(1);
        if (domain.empty()) return false;
    }
    // A number ends in a digit, a hex digit, or the "x" of a bare "0x": that settles
    // "com", "org" and most other names at once.
    if (hex_digit(domain.back()) < 0 && domain.back() != 'x' && domain.back() != 'X') {
        return false;
    }
    const std::size_t dot = domain.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
    if (last.empty()) return false;
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && is_ascii_digit(c);
    if (all_digits) return true;
    return parse_ipv4_number(last).has_value();
}

Result<std::uint32_t> parse_ipv4(std::string_view input) {
    std::string_view parts[4];
    std::size_t count = 0;
    if (!input.empty() && input.back() == '.') input.remove_suffix(1);
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = input.find('.', start);
        // Tested before the store, so a fifth part fails instead of writing past the array.
        if (count == 4) return fail("invalid IPv4 address");
        parts[count++] = input.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    std::uint64_t numbers[4];
    for (std::size_t i = 0; i < count; ++i) {
        auto number = parse_ipv4_number(parts[i]);
        if (!number) return fail("invalid IPv4 address");
        numbers[i] = number->value;
    }
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (numbers[i] > 255) return fail("invalid IPv4 address");
    }
    // The last number fills all the bytes the earlier ones leave. For "127.1" count is 2, so the
    // limit is 1 << 24, and the address is (127 << 24) + 1, or 127.0.0.1. With four parts the
    // limit is 256; with one it is 1 << 32.
    const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - count));
    if (numbers[count - 1] >= limit) return fail("invalid IPv4 address");
    std::uint64_t address = numbers[count - 1];
    for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(address);
}

std::string serialize_ipv4(std::uint32_t address) {
    std::string out;
    out.reserve(15);
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift != 0) out += '.';
    }
    return out;
}

// Pieces are stored from the left as they are read, and compress remembers the index just after
// the zero piece that stands for "::". Only when the total is known are the pieces behind it moved
// to the right end. Without "::" exactly eight pieces are required.
Result<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
    std::array<std::uint16_t, 8> address{};
    int piece = 0;
    int compress = -1;
    std::size_t p = 0;
    const std::size_t n = input.size();
    // Gives -1 past the end, a value no byte has, so the lookahead below needs no bounds checks.
    auto at = [&](std::size_t i) -> int {
        return i < n ? static_cast<unsigned char>(input[i]) : -1;
    };
    // A leading colon is valid only as half of "::". The piece skipped here stays zero, so "::"
    // takes up at least one piece.
    if (at(p) == ':') {
        if (at(p + 1) != ':') return fail("invalid IPv6 address");
        p += 2;
        compress = ++piece;
    }
    while (at(p) != -1) {
        if (piece == 8) return fail("invalid IPv6 address");
        // The colon that ended the previous piece is already consumed, so this one completes a
        // "::". A second "::" is refused, as the length of each run could not be told.
        if (at(p) == ':') {
            if (compress != -1) return fail("invalid IPv6 address");
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        // Stops after four digits; a fifth fails below, where only a dot, a colon or the end may
        // follow.
        for (int digit; length < 4 && p < n && (digit = hex_digit(input[p])) >= 0; ++p, ++length) {
            value = value * 16 + unsigned(digit);
        }
        if (at(p) == '.') {
            if (length == 0) return fail("invalid IPv6 address");
            // The digits just read as hexadecimal belong to the first decimal number, so step back
            // and read them again. The dotted part fills two pieces and must therefore start at
            // piece 6 or earlier.
            p -= std::size_t(length);
            if (piece > 6) return fail("invalid IPv6 address");
            int numbers_seen = 0;
            while (at(p) != -1) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) {
                        ++p;
                    } else {
                        return fail("invalid IPv6 address");
                    }
                }
                if (p >= n || !is_ascii_digit(input[p])) return fail("invalid IPv6 address");
                while (p < n && is_ascii_digit(input[p])) {
                    const int number = input[p] - '0';
                    if (ipv4_piece == -1) {
                        ipv4_piece = number;
                    } else if (ipv4_piece == 0) {
                        return fail("invalid IPv6 address");
                    } else {
                        ipv4_piece = ipv4_piece * 10 + number;
                    }
                    if (ipv4_piece > 255) return fail("invalid IPv6 address");
                    ++p;
                }
                // Two numbers share a piece: for "192.168" it holds 0xC0 after the first and
                // 0xC0A8 after the second. Hence piece moves on only after the second and fourth
                // numbers.
                address[piece] = std::uint16_t(address[piece] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return fail("invalid IPv6 address");
            break;
        } else if (at(p) == ':') {
            ++p;
            // A single colon must have something after it: "1:" fails, while "1::" passes because
            // its second colon is still unread.
            if (at(p) == -1) return fail("invalid IPv6 address");
        } else if (at(p) != -1) {
            return fail("invalid IPv6 address");
        }
        address[piece] = std::uint16_t(value);
        ++piece;
    }
    if (compress != -1) {
        // Moves the pieces after "::" to the end, last one first, swapping zeros into their place.
        // For "1::2" the pieces are 1, 0, 2 with compress 2 and piece 3, so one swap exchanges
        // index 2 with index 7.
        int swaps = piece - compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return fail("invalid IPv6 address");
    }
    return address;
}

namespace {

// Writes the serialisation into `out` (room for 39 bytes) and returns its length.
std::size_t write_ipv6(const std::array<std::uint16_t, 8>& address, char* out) {
    // The first longest run of two or more zero pieces is compressed.
    int compress = -1;
    // Starting at 1 leaves a lone zero piece written as "0", and the strict comparison below lets
    // the earlier of two equal runs win.
    int best = 1;
    for (int i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        int j = i + 1;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best) {
            best = j - i;
            compress = i;
        }
        i = j;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    char* o = out;
    for (int i = 0; i < 8;) {
        if (i == compress) {
            // The piece before already wrote its ":"; a run at the start needs both.
            if (i == 0) *o++ = ':';
            *o++ = ':';
            i += best;
            continue;
        }
        const unsigned v = address[i];
        // Rounds the bit width up to whole hex digits: 0x1A0 has 9 bits, so (9 + 3) / 4 gives 3
        // digits. Zero has width 0 and needs the minimum of one.
        const int digits = std::max(1, (static_cast<int>(std::bit_width(v)) + 3) / 4);
        for (int k = digits - 1; k >= 0; --k) o[digits - 1 - k] = kHex[(v >> (4 * k)) & 0xF];
        o += digits;
        if (++i != 8) *o++ = ':';
    }
    return std::size_t(o - out);
}

}  // namespace

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
    char out[40];  // eight pieces of four digits and seven colons at most
    return std::string(out, write_ipv6(address, out));
}

namespace {

constexpr std::uint8_t kNeedsIdna = 4;  // a byte only IDNA or percent-decoding handles

// Overwrites "%" instead of adding a bit, so that an escape is passed on for decoding and not
// refused as forbidden.
constexpr std::array<std::uint8_t, 256> build_domain_table() {
    std::array<std::uint8_t, 256> table = kForbidden;
    table['%'] = kNeedsIdna;
    for (int c = 0x80; c <= 0xFF; ++c) table[c] = kNeedsIdna;
    return table;
}

constexpr auto kDomainBytes = build_domain_table();

// Nearly every host is plain ASCII without escapes: such a domain only needs lower-
// casing and the forbidden code point check, done together in one pass. Nothing when
// the host needs percent-decoding or IDNA.
// Whether all of `input` is lower-case letters, digits, "." and "-", sixteen bytes at
// a time: most hosts are, and are then their own serialisation.
bool is_lower_ldh(std::string_view input) {
    using Bytes = unsigned char __attribute__((vector_size(16)));
    // Each comparison yields all ones or all zeros per byte. The subtractions wrap in unsigned
    // bytes, so a character below 'a' or '0' becomes large and fails the range test too.
    auto all = [](const char* sixteen) {
        Bytes v;
        std::memcpy(&v, sixteen, 16);
        const auto ok = (v - 'a' < 26) | (v - '0' < 10) | (v == '.') | (v == '-');
        std::uint64_t halves[2];
        std::memcpy(halves, &ok, 16);
        return (halves[0] & halves[1]) == ~std::uint64_t{0};
    };
    if (input.size() < 16) {
        char padded[16];
        // Padding with an accepted letter leaves the verdict to the real bytes.
        std::memset(padded, 'a', 16);
        std::memcpy(padded, input.data(), input.size());
        return all(padded);
    }
    // The final sixteen bytes are checked after the loop and may overlap the last block: with 20
    // bytes, the loop covers 0 to 15 and the last call 4 to 19.
    for (std::size_t i = 0; i + 16 < input.size(); i += 16) {
        if (!all(input.data() + i)) return false;
    }
    return all(input.data() + input.size() - 16);
}

// Appends the lower-cased domain to `out` when it needs neither percent-decoding nor
// IDNA; false, with `out` as it was, when it does.
Result<bool> append_ascii_domain(std::string& out, std::string_view input) {
    if (input.size() > std::size_t{1} << 20) return false;
    const std::size_t start = out.size();
    if (!input.empty() && is_lower_ldh(input)) {
        out.append(input);
        return true;
    }
    out.resize(start + input.size());
    char* lowered = out.data() + start;
    // Collects the flags of all bytes, so the loop needs no early exit and the decision is made
    // once afterwards.
    std::uint8_t seen = 0;
    for (std::size_t i = 0; i < input.size(); ++i) {
        const auto c = static_cast<unsigned char>(input[i]);
        seen |= kDomainBytes[c];
        lowered[i] = static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c);
    }
    // The IDNA flag is looked at before the forbidden one: such a host may change when decoded,
    // and domain_to_ascii makes its own forbidden check on the result.
    if ((seen & kNeedsIdna) != 0 || input.empty() || (seen & kForbiddenDomain) != 0) {
        out.resize(start);
        if ((seen & kNeedsIdna) != 0) return false;
        return fail("invalid host");
    }
    return true;
}

Result<void> append_opaque_host(std::string& out, std::string_view input) {
    // The whole input is checked before anything is appended, which keeps `out` unchanged on
    // failure. Letter case is kept and numbers are not read as IPv4.
    for (char c : input) {
        if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) {
            return fail("invalid host");
        }
    }
    percent_encode_append(out, input, EncodeSet::c0_control);
    return {};
}

// A domain whose last label is a number is an IPv4 address: `out` from `start` on
// is replaced by the address's serialisation.
Result<void> finish_domain(std::string& out, std::size_t start) {
    const std::string_view domain = std::string_view(out).substr(start);
    if (!ends_in_a_number(domain)) return {};
    // `domain` views the buffer of `out`, so it must be parsed before the resize cuts it off.
    // Cutting before the error check also restores `out` when the address is bad.
    auto address = parse_ipv4(domain);
    out.resize(start);
    if (!address) return std::unexpected(address.error());
    out += serialize_ipv4(*address);
    return {};
}

}  // namespace

Result<void> append_host(std::string& out, std::string_view input, bool is_opaque) {
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') return fail("invalid IPv6 address");
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return std::unexpected(address.error());
        // Room for the 39 bytes of the longest address and two brackets.
        char text[42];
        text[0] = '[';
        const std::size_t size = write_ipv6(*address, text + 1);
        text[size + 1] = ']';
        out.append(text, size + 2);
        return {};
    }
    if (is_opaque) return append_opaque_host(out, input);
    const std::size_t start = out.size();
    auto ascii = append_ascii_domain(out, input);
    if (!ascii) return std::unexpected(ascii.error());
    if (*ascii) return finish_domain(out, start);
    std::string decoded_storage;
    std::string_view domain = input;
    // Escapes may spell UTF-8 that IDNA has to see as characters: "%C3%A9" becomes one accented
    // letter. An escaped "/" also turns real here and is then refused by domain_to_ascii.
    if (input.find('%') != std::string_view::npos) {
        decoded_storage = percent_decode(input);
        std::string repaired;
        if (repair_utf8(decoded_storage, repaired)) decoded_storage = std::move(repaired);
        domain = decoded_storage;
    }
    auto converted = domain_to_ascii(domain);
    if (!converted) return std::unexpected(converted.error());
    out += *converted;
    return finish_domain(out, start);
}

Result<std::string> parse_host(std::string_view input, bool is_opaque) {
    std::string out;
    auto appended = append_host(out, input, is_opaque);
    if (!appended) return std::unexpected(appended.error());
    return out;
}

}  // namespace zv::url
