// Domain to ASCII: UTS 46 processing through ICU with the options browsers use
// (non-transitional, CheckBidi, CheckJoiners, no hyphen checks), plus the checks
// that the URL parser adds on top.
#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/utf8.h>

#include <string>
#include <vector>

#include "url/host.hpp"
#include "url/url.hpp"

namespace zv::url {
namespace {

// One immutable UTS 46 instance per option set; ICU allows concurrent use of it.
const UIDNA* uts46(bool be_strict) {
    static const UIDNA* const lenient = [] {
        UErrorCode status = U_ZERO_ERROR;
        return uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                   UIDNA_NONTRANSITIONAL_TO_ASCII |
                                   UIDNA_NONTRANSITIONAL_TO_UNICODE,
                               &status);
    }();
    static const UIDNA* const strict = [] {
        UErrorCode status = U_ZERO_ERROR;
        return uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_USE_STD3_RULES |
                                   UIDNA_NONTRANSITIONAL_TO_ASCII |
                                   UIDNA_NONTRANSITIONAL_TO_UNICODE,
                               &status);
    }();
    return be_strict ? strict : lenient;
}

// ICU always applies the hyphen rules and the DNS length rules; the URL parser
// asks for neither (lengths only when strict), so those reports are ignored.
std::uint32_t ignored_errors(bool be_strict) {
    std::uint32_t mask =
        UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    if (!be_strict) {
        mask |=
            UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;
    }
    return mask;
}

// Outside strict mode an ASCII name is only lower-cased, whatever UTS 46 would say
// about its labels: browsers accept ASCII hosts with undecodable or otherwise
// invalid "xn--" labels, and real sites depend on that. It also keeps ICU off the
// path of nearly every host.
bool ascii_lowercase(std::string_view domain, std::string& out) {
    for (char c : domain) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    out.resize(domain.size());
    for (std::size_t i = 0; i < domain.size(); ++i) {
        const char c = domain[i];
        out[i] = (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
    }
    return true;
}

Result<std::string> icu_to_ascii(std::string_view domain, bool be_strict) {
    const UIDNA* idna = uts46(be_strict);
    if (idna == nullptr) return fail("invalid host");
    std::string out(domain.size() < 64 ? 255 : domain.size() * 4 + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        UErrorCode status = U_ZERO_ERROR;
        const int32_t length =
            uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                   out.data(), static_cast<int32_t>(out.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(length), '\0');
            continue;
        }
        if (U_FAILURE(status)) return fail("invalid host");
        if ((info.errors & ~ignored_errors(be_strict)) != 0) return fail("invalid host");
        out.resize(static_cast<std::size_t>(length));
        return out;
    }
    return fail("invalid host");
}

// Whether any label of an already converted name holds right-to-left text, which
// makes the name a "Bidi domain name" whose every label must pass the Bidi rule.
bool has_right_to_left_label(std::string_view ascii) {
    std::string unicode(ascii.size() * 4 + 64, '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = uidna_nameToUnicodeUTF8(
        uts46(false), ascii.data(), static_cast<int32_t>(ascii.size()), unicode.data(),
        static_cast<int32_t>(unicode.size()), &info, &status);
    if (U_FAILURE(status)) return true;  // cannot tell: take the stricter route
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(unicode.data(), i, length, c);
        const UCharDirection direction = u_charDirection(c);
        if (direction == U_RIGHT_TO_LEFT || direction == U_RIGHT_TO_LEFT_ARABIC ||
            direction == U_ARABIC_NUMBER) {
            return true;
        }
    }
    return false;
}

// ICU rewrites its whole output buffer for every label it converts, which is
// quadratic in the number of labels. Long names are therefore converted in pieces of
// whole labels. The one rule that spans labels is the Bidi rule: when the name has a
// right-to-left label anywhere, each piece is converted again behind a right-to-left
// label of its own (U+05D0), which holds every label of the piece to that rule.
constexpr std::size_t kPieceBytes = 1024;
constexpr std::string_view kRtlProbe = "\xD7\x90.";
constexpr std::string_view kRtlProbeAscii = "xn--4db.";

Result<std::string> lenient_to_ascii(std::string_view domain) {
    if (domain.size() <= kPieceBytes) return icu_to_ascii(domain, false);
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= domain.size()) {
        std::size_t end = domain.size();
        if (domain.size() - start > kPieceBytes) {
            end = domain.find('.', start + kPieceBytes);
            if (end == std::string_view::npos) end = domain.size();
        }
        pieces.push_back(domain.substr(start, end - start));
        start = end + 1;
    }
    std::vector<std::string> converted_pieces;
    converted_pieces.reserve(pieces.size());
    bool right_to_left = false;
    for (const std::string_view piece : pieces) {
        auto converted = icu_to_ascii(piece, false);
        if (!converted) return converted;
        right_to_left = right_to_left || has_right_to_left_label(*converted);
        converted_pieces.push_back(std::move(*converted));
    }
    std::string out;
    out.reserve(domain.size() + domain.size() / 2);
    for (const std::string& piece : converted_pieces) {
        if (&piece != &converted_pieces.front()) out += '.';
        out += piece;
    }
    if (!right_to_left) return out;
    std::string probe;
    for (const std::string_view piece : pieces) {
        probe.assign(kRtlProbe);
        probe += piece;
        auto converted = icu_to_ascii(probe, false);
        if (!converted) return converted;
        if (!converted->starts_with(kRtlProbeAscii)) return fail("invalid host");
    }
    return out;
}

}  // namespace

Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
    if (domain.size() > static_cast<std::size_t>(INT32_MAX / 4)) return fail("invalid host");
    std::string result;
    if (be_strict || !ascii_lowercase(domain, result)) {
        auto converted = be_strict ? icu_to_ascii(domain, true) : lenient_to_ascii(domain);
        if (!converted) return converted;
        result = std::move(*converted);
    }
    if (result.empty()) return fail("invalid host");
    for (char c : result) {
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
            return fail("invalid host");
        }
    }
    return result;
}

}  // namespace zv::url
