/*
 * Finds out whether a feed offers a release this copy should take, and fetches its package.
 * build_updater checks the settings and makes the Updater; check_for_update asks its endpoints in
 * turn until one gives a usable document, compares versions and picks the package for this system.
 * The ReleaseInfo it returns carries the settings, headers and running copy that download_update
 * needs for its own request. Failures travel as errors in Result, while a feed with nothing to
 * offer gives an empty optional. The signature is handed on as text and is not verified here.
 */
#include "update/feed.hpp"

#include <algorithm>

#include "update/messages.hpp"
#include "url/url.hpp"

namespace zv::update {
namespace {

using Json = nlohmann::ordered_json;

// Continues after the inserted text, so a value that contains `from` is not expanded again and the
// loop ends. `from` must not be empty: it would match at every position without end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
}

// Keeps the characters URLs leave unreserved and writes every other byte as %XX. The + of
// 1.0.0+build.5 becomes %2B, since many servers read a bare + in a query as a space.
std::string percent_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, so that c >> 4 stays within 0 to 15 for bytes from 0x80 up.
    for (unsigned char c : text) {
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

bool has_header(const http::Headers& headers, std::string_view name) {
    return http::find_header(headers, name).has_value();
}

// The default Accept is added only when the configured headers have none, so a configured one does
// not compete with it.
http::Headers request_headers(const http::Headers& configured, std::string_view accept) {
    http::Headers headers;
    if (!has_header(configured, "Accept")) headers.emplace_back("Accept", std::string(accept));
    headers.insert(headers.end(), configured.begin(), configured.end());
    return headers;
}

Error doc_error(std::string text) { return Error{"invalid release document: " + text}; }

// A missing field and a null both give an empty optional; a value of another type is an error.
Result<std::optional<std::string>> optional_string(const Json& doc, const char* name) {
    auto it = doc.find(name);
    if (it == doc.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string())
        return std::unexpected(doc_error(std::string("`") + name + "` must be a string or null"));
    return std::optional<std::string>(it->get<std::string>());
}

// False also when fewer than `n` characters are left, so callers may ask about positions past the
// end.
bool digits(std::string_view s, std::size_t pos, std::size_t n) {
    if (pos + n > s.size()) return false;
    return std::all_of(s.begin() + static_cast<long>(pos), s.begin() + static_cast<long>(pos + n),
                       [](char c) { return c >= '0' && c <= '9'; });
}

// Checks nothing itself: digits() must have passed for the same range.
int number(std::string_view s, std::size_t pos, std::size_t n) {
    int v = 0;
    for (std::size_t i = pos; i < pos + n; ++i) v = v * 10 + (s[i] - '0');
    return v;
}

// RFC 3339 date-time: 2024-05-01T12:30:00Z, with optional fraction and offset.
bool is_rfc3339(std::string_view s) {
    // The shortest valid form, 2024-05-01T12:30:00Z, has 20 characters, so once the size test
    // passes each fixed position up to s[19] can be read.
    if (s.size() < 20 || !digits(s, 0, 4) || s[4] != '-' || !digits(s, 5, 2) || s[7] != '-' ||
        !digits(s, 8, 2) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2) ||
        s[13] != ':' || !digits(s, 14, 2) || s[16] != ':' || !digits(s, 17, 2))
        return false;
    const int year = number(s, 0, 4), month = number(s, 5, 2), day = number(s, 8, 2);
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is tested first because it indexes kDays. 2024-02-29 passes; 1900-02-29 does not,
    // as 1900 divides by 100 but not by 400.
    if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] + (month == 2 && leap ? 1 : 0))
        return false;
    // Second 60 is allowed for leap seconds.
    if (number(s, 11, 2) > 23 || number(s, 14, 2) > 59 || number(s, 17, 2) > 60) return false;
    std::size_t pos = 19;
    if (s[pos] == '.') {
        ++pos;
        const std::size_t start = pos;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
        if (pos == start) return false;
    }
    // Reached when a fraction runs to the end of the text: a time without a zone is refused.
    if (pos >= s.size()) return false;
    if (s[pos] == 'Z' || s[pos] == 'z') return pos + 1 == s.size();
    if (s[pos] != '+' && s[pos] != '-') return false;
    // An offset is exactly six characters, such as +02:00, and nothing may follow it.
    return pos + 6 == s.size() && digits(s, pos + 1, 2) && s[pos + 3] == ':' &&
           digits(s, pos + 4, 2) && number(s, pos + 1, 2) <= 23 && number(s, pos + 4, 2) <= 59;
}

// `where` only completes the message about a wrong type; a URL that does not parse returns the
// parser's own error. The result is the parsed URL's href(), not the feed's spelling.
Result<std::string> absolute_url(const Json& value, const std::string& where) {
    if (!value.is_string())
        return std::unexpected(doc_error("`url`" + where + " must be a string"));
    auto parsed = url::Url::parse(value.get<std::string>());
    if (!parsed) return std::unexpected(parsed.error());
    return parsed->href();
}

}  // namespace

Result<Updater> build_updater(const Json& section, RunningCopy running,
                              const std::optional<std::vector<std::string>>& endpoint_override) {
    auto settings = parse_updater_settings(section);
    if (!settings) return std::unexpected(settings.error());
    Updater updater;
    updater.settings = std::move(*settings);
    // An override that is given but empty still replaces the configured list, and does not fall
    // back to it.
    updater.endpoints = endpoint_override ? *endpoint_override : updater.settings.endpoints;
    // Runs on the final list, so an override obeys the same transport rule as the configured
    // endpoints.
    if (auto ok = check_endpoint_schemes(updater.endpoints,
                                         updater.settings.dangerous_insecure_transport_protocol);
        !ok)
        return std::unexpected(ok.error());
    if (updater.endpoints.empty()) return fail(std::string(msg::kNoEndpoints));
    // Parsed before any request, so a running version that is not a semantic version fails here.
    // The original text stays in `running`, where the endpoint templates take it from.
    auto current = semver::parse(semver::strip_v(running.version));
    if (!current) return std::unexpected(current.error());
    updater.current = std::move(*current);
    updater.running = std::move(running);
    return updater;
}

// Accepts two shapes: a `platforms` object with one entry per platform key, or a single `url` and
// `signature` at the top level. When `platforms` is present, even empty, the top-level pair is not
// looked at.
Result<RemoteRelease> parse_release_document(const Json& doc) {
    if (!doc.is_object()) return std::unexpected(doc_error("expected a JSON object"));
    RemoteRelease release;

    auto version_it = doc.find("version");
    if (version_it == doc.end()) return std::unexpected(doc_error("missing field `version`"));
    if (!version_it->is_string()) return std::unexpected(doc_error("`version` must be a string"));
    auto version = semver::parse(semver::strip_v(version_it->get_ref<const std::string&>()));
    if (!version) return std::unexpected(version.error());
    release.version = std::move(*version);

    auto notes = optional_string(doc, "notes");
    if (!notes) return std::unexpected(notes.error());
    release.notes = std::move(*notes);
    auto pub_date = optional_string(doc, "pub_date");
    if (!pub_date) return std::unexpected(pub_date.error());
    // Only the form is checked; the date is kept as the text received.
    if (*pub_date && !is_rfc3339(**pub_date))
        return std::unexpected(doc_error("`pub_date` is not an RFC 3339 date and time"));
    release.pub_date = std::move(*pub_date);

    if (auto platforms = doc.find("platforms"); platforms != doc.end()) {
        if (!platforms->is_object())
            return std::unexpected(doc_error("`platforms` must be an object"));
        // One bad entry refuses the whole document, even when it belongs to a platform other than
        // the running one.
        for (const auto& [key, entry] : platforms->items()) {
            const std::string where = " of platform `" + key + "`";
            if (!entry.is_object())
                return std::unexpected(doc_error("platform `" + key + "` must be an object"));
            auto url_it = entry.find("url");
            if (url_it == entry.end())
                return std::unexpected(doc_error("missing field `url`" + where));
            auto sig_it = entry.find("signature");
            if (sig_it == entry.end())
                return std::unexpected(doc_error("missing field `signature`" + where));
            auto url = absolute_url(*url_it, where);
            if (!url) return std::unexpected(url.error());
            if (!sig_it->is_string())
                return std::unexpected(doc_error("`signature`" + where + " must be a string"));
            release.platforms[key] = PlatformEntry{std::move(*url), sig_it->get<std::string>()};
        }
        return release;
    }

    auto url_it = doc.find("url");
    // Null counts as missing here, whereas a null `url` inside `platforms` is reported as a wrong
    // type.
    if (url_it == doc.end() || url_it->is_null()) return fail(std::string(msg::kUrlNotSet));
    auto sig_it = doc.find("signature");
    if (sig_it == doc.end() || sig_it->is_null()) return fail(std::string(msg::kSignatureNotSet));
    auto url = absolute_url(*url_it, "");
    if (!url) return std::unexpected(url.error());
    if (!sig_it->is_string()) return std::unexpected(doc_error("`signature` must be a string"));
    // The flag tells check_for_update to take the sole entry without looking up a platform key;
    // the empty key is only its slot in the map.
    release.single_package = true;
    release.platforms[""] = PlatformEntry{std::move(*url), sig_it->get<std::string>()};
    return release;
}

// Never returns an empty list, and the most specific key comes first; check_for_update relies on
// both. For linux, x86_64 and kind deb the keys are linux-x86_64-deb, then linux-x86_64.
std::vector<std::string> platform_keys(const Target& target) {
    const std::string base = target.os + "-" + target.arch;
    std::vector<std::string> keys;
    if (target.installer_kind) keys.push_back(base + "-" + *target.installer_kind);
    keys.push_back(base);
    return keys;
}

std::string expand_endpoint(std::string endpoint, const Updater& updater) {
    const Target& t = updater.running.target;
    // Only the version is encoded; the other values go into the URL as they are.
    const std::string version = percent_encode(updater.running.version);
    const std::string kind = t.installer_kind.value_or("unknown");
    const std::pair<std::string_view, std::string_view> vars[] = {
        {"current_version", version}, {"target", t.os}, {"arch", t.arch}, {"bundle_type", kind}};
    // Braces that were already percent-encoded in the URL. The match is case-sensitive, so %7b%7b
    // stays as it is.
    for (const auto& [name, value] : vars)
        replace_all(endpoint, "%7B%7B" + std::string(name) + "%7D%7D", value);
    for (const auto& [name, value] : vars)
        replace_all(endpoint, "{{" + std::string(name) + "}}", value);
    return endpoint;
}

Result<std::optional<ReleaseInfo>> check_for_update(const Updater& updater) {
    // The last failure so far. A usable document clears it; otherwise it is what the caller gets
    // once the endpoints run out. A status outside 2xx does not set it, so a failed connection
    // followed by a 404 reports the connection.
    std::optional<Error> remembered;
    std::optional<std::pair<Json, RemoteRelease>> found;

    for (const auto& endpoint : updater.endpoints) {
        // An endpoint that is not a valid URL ends the whole check, while a failed request only
        // moves on to the next one.
        auto url = url::Url::parse(expand_endpoint(endpoint, updater));
        if (!url) return std::unexpected(url.error());

        http::Request request;
        request.url = url->href();
        request.headers = request_headers(updater.headers, "application/json");
        request.user_agent = user_agent_for(updater.running);
        request.tls = tls_for(updater.running, updater.settings);
        // Each endpoint gets the full limits anew, so several silent servers in a row add up their
        // waiting times.
        request.max_body = kMaxFeedBytes;
        request.connect_timeout = http::kConnectTimeout;
        request.stall = kFeedStallLimits;
        auto response = http::get(request);
        if (!response) {
            remembered = response.error();
            continue;
        }
        // 204 is the feed's answer that there is nothing to install. It ends the check: later
        // endpoints are not asked, and an earlier failure is dropped.
        if (response->status == 204) return std::optional<ReleaseInfo>{};
        if (response->status < 200 || response->status > 299) continue;

        Json document;
        // Json::parse throws on malformed text, which becomes an error here. That ends the check
        // at once, while well-formed JSON that is not a valid release document lets the next
        // endpoint try.
        try {
            document = Json::parse(response->body);
        } catch (const Json::exception& e) {
            return fail(std::string("error decoding response body: ") + e.what());
        }
        auto release = parse_release_document(document);
        if (!release) {
            remembered = release.error();
            continue;
        }
        remembered.reset();
        // The first usable document wins, even if a later endpoint would announce a higher
        // version.
        found.emplace(std::move(document), std::move(*release));
        break;
    }

    if (remembered) return std::unexpected(*remembered);
    if (!found) return fail(std::string(msg::kNoReleaseJson));
    auto& [document, release] = *found;

    // With downgrades allowed, any different version counts: 1.3.0 is offered to a running 1.4.0,
    // and so is 1.4.0+2, because equality includes build metadata.
    const bool newer = updater.settings.allow_downgrades ? release.version != updater.current
                                                         : release.version > updater.current;
    if (!newer) return std::optional<ReleaseInfo>{};

    // Points into `found`, which must stay alive and keep its platforms until the url and
    // signature are copied below.
    const PlatformEntry* entry = nullptr;
    std::string key;
    if (release.single_package) {
        entry = &release.platforms.begin()->second;
        // The one package serves every system, so the key is not matched against anything; it only
        // fills `target` in the result.
        key = platform_keys(updater.running.target).front();
    } else {
        const auto keys = platform_keys(updater.running.target);
        for (const auto& k : keys) {
            if (auto it = release.platforms.find(k); it != release.platforms.end()) {
                entry = &it->second;
                key = k;
                break;
            }
        }
        if (!entry) {
            // Lists the keys tried in order, for example ["linux-x86_64-deb", "linux-x86_64"], so
            // the message shows what the feed would have to contain.
            std::string list = "[";
            for (std::size_t i = 0; i < keys.size(); ++i)
                list += (i ? ", \"" : "\"") + keys[i] + "\"";
            list += "]";
            return fail("None of the fallback platforms `" + list +
                        "` were found in the response `platforms` object");
        }
    }

    ReleaseInfo info;
    info.version = release.version.text();
    // The running version as it was given, with a leading v if it had one, while `version` above
    // is canonical text.
    info.current_version = updater.running.version;
    info.notes = release.notes;
    info.pub_date = release.pub_date;
    info.download_url = entry->url;
    info.signature = entry->signature;
    info.target = std::move(key);
    // The whole document goes along, including fields that are not read here.
    info.raw_json = std::move(document);
    // download_update takes no Updater, so what its request needs travels with the release.
    info.settings = updater.settings;
    info.headers = updater.headers;
    info.running = updater.running;
    return std::optional<ReleaseInfo>(std::move(info));
}

Result<std::vector<std::uint8_t>> download_update(const ReleaseInfo& release) {
    http::Request request;
    request.url = release.download_url;
    request.headers = request_headers(release.headers, "application/octet-stream");
    request.user_agent = user_agent_for(release.running);
    request.tls = tls_for(release.running, release.settings);
    request.max_body = kMaxPackageBytes;
    request.connect_timeout = http::kConnectTimeout;
    request.stall = kPackageStallLimits;
    auto response = http::get(request);
    if (!response) return std::unexpected(response.error());
    // A failed status is an error even when a body came with it, so an error page is not returned
    // as a package.
    if (response->status < 200 || response->status > 299) {
        return fail("`Download request failed with status: " + std::to_string(response->status) +
                    " " + response->reason + "`");
    }
    // Moved, not copied: the body may be as large as kMaxPackageBytes, 1 GiB.
    return std::move(response->body);
}

}  // namespace zv::update
