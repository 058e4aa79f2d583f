// Domain to ASCII: UTS 46 processing through ICU with the options browsers use
// (non-transitional, CheckBidi, CheckJoiners, no hyphen checks), plus the checks
// that the URL parser adds on top.
#include <unicode/uidna.h>

#include <string>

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

}  // namespace

Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
    if (domain.size() > static_cast<std::size_t>(INT32_MAX / 4)) return fail("invalid host");
    std::string result;
    if (be_strict || !ascii_lowercase(domain, result)) {
        auto converted = icu_to_ascii(domain, be_strict);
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
