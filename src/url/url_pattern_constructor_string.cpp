// Splits a whole-URL pattern ("https://*.example.com:8080/api/*?x=*#top") into its
// components. The tokens are read leniently: characters that would be errors inside
// one component are only split on here, and each component is validated when it is
// compiled.
#include <array>

#include "url/url_pattern_parser.hpp"

namespace zv::url::pattern {

namespace {

// Parsing moves forward through these states. Only the eight from protocol to hash that name a
// component have a slot in the result. init, authority and done store nothing; authority only
// looks ahead to learn whether credentials come before the host.
enum class State {
    init,
    protocol,
    authority,
    username,
    password,
    hostname,
    port,
    pathname,
    search,
    hash,
    done,
};

class ConstructorStringParser {
  public:
    ConstructorStringParser(std::u32string input, std::vector<Token> tokens,
                            const ProtocolIsSpecial& is_special)
        : input_(std::move(input)), tokens_(std::move(tokens)), is_special_(is_special) {}

    // Call once per object, because the result is moved out at the end. A step normally advances
    // by one token. change_state and rewind set the increment to 0 because they have already
    // placed token_index_ on the next token to examine.
    Result<ConstructorStringResult> run() {
        while (token_index_ < tokens_.size()) {
            token_increment_ = 1;
            if (tokens_[token_index_].type == TokenType::end) {
                // No protocol separator was found, so the string is relative. It is read again
                // from its start as a hash, a search or, failing both, a pathname. An empty string
                // ends up with an empty pathname.
                if (state_ == State::init) {
                    rewind();
                    if (is_hash_prefix()) {
                        change_state(State::hash, 1);
                    } else if (is_search_prefix()) {
                        change_state(State::search, 1);
                    } else {
                        change_state(State::pathname, 0);
                    }
                    token_index_ += token_increment_;
                    continue;
                }
                if (state_ == State::authority) {
                    rewind_and_set_state(State::hostname);
                    token_index_ += token_increment_;
                    continue;
                }
                // Reaching the end token stores the last component, since change_state cuts the
                // text up to the current token.
                change_state(State::done, 0);
                break;
            }
            // Tokens inside a group are passed over, so a separator there never splits the
            // pattern. Opens are counted before the depth check so that nested groups balance, and
            // the depth is lowered only while it is above 0, which keeps the unsigned counter from
            // wrapping.
            if (tokens_[token_index_].type == TokenType::open) {
                ++group_depth_;
                token_index_ += token_increment_;
                continue;
            }
            if (group_depth_ > 0) {
                if (tokens_[token_index_].type == TokenType::close) --group_depth_;
                token_index_ += token_increment_;
                continue;
            }
            if (auto r = step(); !r) return std::unexpected(r.error());
            token_index_ += token_increment_;
        }
        // A host given without a port means the default port, which is the empty string. Left
        // unset, the port would count as "*" and match any port.
        if (result_.hostname && !result_.port) result_.port = "";
        return std::move(result_);
    }

  private:
    Result<void> step() {
        switch (state_) {
            case State::init:
                // The ":" proves that there is a protocol, but nothing has been stored yet.
                // Rewinding lets the protocol state walk to the same ":" and cut the text before
                // it.
                if (is_char(token_index_, ':')) rewind_and_set_state(State::protocol);
                break;
            case State::protocol:
                if (is_char(token_index_, ':')) {
                    // The protocol is itself a pattern, so the callback decides whether it is
                    // special. This must run before change_state, which moves the token index that
                    // component_string uses as its end. An error from the callback ends the parse.
                    auto special = is_special_(component_string());
                    if (!special) return std::unexpected(special.error());
                    protocol_is_special_ = *special;
                    State next = State::pathname;
                    std::size_t skip = 1;
                    // With "//" all three characters are skipped. Without it only the ":" is
                    // skipped, and a special protocol still leads to an authority while any other
                    // goes straight to the pathname.
                    if (is_char(token_index_ + 1, '/') && is_char(token_index_ + 2, '/')) {
                        next = State::authority;
                        skip = 3;
                    } else if (protocol_is_special_) {
                        next = State::authority;
                    }
                    change_state(next, skip);
                }
                break;
            case State::authority:
                // An "@" before the path, search or hash means that credentials come first. Either
                // way the scanned text is reread from its start, under its proper state.
                if (is_char(token_index_, '@')) {
                    rewind_and_set_state(State::username);
                } else if (is_char(token_index_, '/') || is_search_prefix() || is_hash_prefix()) {
                    rewind_and_set_state(State::hostname);
                }
                break;
            case State::username:
                if (is_char(token_index_, ':')) {
                    change_state(State::password, 1);
                } else if (is_char(token_index_, '@')) {
                    change_state(State::hostname, 1);
                }
                break;
            case State::password:
                if (is_char(token_index_, '@')) change_state(State::hostname, 1);
                break;
            case State::hostname:
                // Colons inside brackets belong to an IPv6 address. In "[::1]:8080" only the last
                // ":" is seen at depth 0 and starts the port.
                if (is_char(token_index_, '[')) {
                    ++ipv6_bracket_depth_;
                } else if (is_char(token_index_, ']')) {
                    --ipv6_bracket_depth_;
                } else if (is_char(token_index_, ':') && ipv6_bracket_depth_ == 0) {
                    change_state(State::port, 1);
                } else if (is_char(token_index_, '/')) {
                    // Skip is 0 because the "/" is part of the pathname, whereas the ":", "?" and
                    // "#" separators are dropped.
                    change_state(State::pathname, 0);
                } else if (is_search_prefix()) {
                    change_state(State::search, 1);
                } else if (is_hash_prefix()) {
                    change_state(State::hash, 1);
                }
                break;
            case State::port:
                if (is_char(token_index_, '/')) {
                    change_state(State::pathname, 0);
                } else if (is_search_prefix()) {
                    change_state(State::search, 1);
                } else if (is_hash_prefix()) {
                    change_state(State::hash, 1);
                }
                break;
            case State::pathname:
                if (is_search_prefix()) {
                    change_state(State::search, 1);
                } else if (is_hash_prefix()) {
                    change_state(State::hash, 1);
                }
                break;
            case State::search:
                // Further "?" characters stay in the search text; only "#" ends it.
                if (is_hash_prefix()) change_state(State::hash, 1);
                break;
            case State::hash:
            case State::done:
                break;
        }
        return {};
    }

    std::optional<std::string>* slot(State s) {
        switch (s) {
            case State::protocol:
                return &result_.protocol;
            case State::username:
                return &result_.username;
            case State::password:
                return &result_.password;
            case State::hostname:
                return &result_.hostname;
            case State::port:
                return &result_.port;
            case State::pathname:
                return &result_.pathname;
            case State::search:
                return &result_.search;
            case State::hash:
                return &result_.hash;
            default:
                return nullptr;
        }
    }

    static bool one_of(State s, std::initializer_list<State> states) {
        for (State x : states) {
            if (x == s) return true;
        }
        return false;
    }

    // Stores the text of the current component, then starts the next one `skip` tokens further on.
    // The store must come first, as it depends on the old state_, token_index_ and
    // component_start_.
    void change_state(State next, std::size_t skip) {
        if (auto* target = slot(state_)) *target = component_string();
        if (state_ != State::init && next != State::done) {
            using enum State;
            if (one_of(state_, {protocol, authority, username, password}) &&
                one_of(next, {port, pathname, search, hash}) && !result_.hostname) {
                result_.hostname = "";
            }
            if (one_of(state_, {protocol, authority, username, password, hostname, port}) &&
                one_of(next, {search, hash}) && !result_.pathname) {
                // A special URL with a host never has an empty path; its shortest path is "/".
                result_.pathname = protocol_is_special_ ? "/" : "";
            }
            if (one_of(state_,
                       {protocol, authority, username, password, hostname, port, pathname}) &&
                next == hash && !result_.search) {
                result_.search = "";
            }
        }
        state_ = next;
        token_index_ += skip;
        component_start_ = token_index_;
        token_increment_ = 0;
    }

    void rewind() {
        token_index_ = component_start_;
        token_increment_ = 0;
    }
    void rewind_and_set_state(State s) {
        rewind();
        state_ = s;
    }

    // Lookahead past the end yields the last token, so callers need no bounds check. The token
    // list must not be empty.
    const Token& safe_token(std::size_t index) const {
        if (index < tokens_.size()) return tokens_[index];
        return tokens_.back();
    }

    // Escaped and invalid characters count as well as plain ones, since lenient tokenizing leaves
    // some separators as invalid_char. Name tokens do not count, so ":id" is not split at its
    // colon.
    bool is_char(std::size_t index, char value) const {
        const Token& t = safe_token(index);
        if (t.value.size() != 1 || t.value[0] != value) return false;
        return t.type == TokenType::character || t.type == TokenType::escaped_char ||
               t.type == TokenType::invalid_char;
    }

    bool is_search_prefix() const {
        if (is_char(token_index_, '?')) return true;
        if (tokens_[token_index_].value != "?") return false;
        if (token_index_ == 0) return true;
        const Token& previous = safe_token(token_index_ - 1);
        return !(previous.type == TokenType::name || previous.type == TokenType::regexp ||
                 previous.type == TokenType::close || previous.type == TokenType::asterisk);
    }
    bool is_hash_prefix() const { return is_char(token_index_, '#'); }

    // Cuts from the original input instead of joining token values, so escapes, braces and regexp
    // text reach the component's own compilation unchanged. Token indexes are offsets in code
    // points, matching the UTF-32 input.
    std::string component_string() const {
        const std::size_t end = tokens_[token_index_].index;
        const std::size_t start = safe_token(component_start_).index;
        if (end <= start) return "";
        return to_utf8(std::u32string_view(input_).substr(start, end - start));
    }

    std::u32string input_;
    std::vector<Token> tokens_;
    const ProtocolIsSpecial& is_special_;
    ConstructorStringResult result_;
    std::size_t component_start_ = 0;
    std::size_t token_index_ = 0;
    std::size_t token_increment_ = 1;
    std::size_t group_depth_ = 0;
    int ipv6_bracket_depth_ = 0;
    bool protocol_is_special_ = false;
    State state_ = State::init;
};

}  // namespace

Result<ConstructorStringResult> parse_constructor_string(std::string_view input,
                                                         const ProtocolIsSpecial& is_special) {
    std::u32string cps = to_code_points(input);
    auto tokens = tokenize(cps, TokenizePolicy::lenient);
    if (!tokens) return std::unexpected(tokens.error());
    return ConstructorStringParser(std::move(cps), std::move(*tokens), is_special).run();
}

}  // namespace zv::url::pattern
